/*
 * Checks the bookkeeping of processes, breakpoint locations and threads without running any task.
 * A location is counted by reference: breakpoints and temporary stops at one address share it, and
 * it lasts until the last reference goes. Processes and threads enter their owner's list when
 * constructed, and a process takes its contents with it when deleted.
 */
#include <gtest/gtest.h>

#include "tests/debugger/DebuggerTestSupport.h"

TEST(TargetProcess, BreakpointsShareOneLocationPerAddressWithTemporaryStops)
{
    TargetAccess target;
    TargetProcess process(&target);
    Address at;
    at.setValue(0x8049000);
    Breakpoint *first = new Breakpoint;
    Breakpoint *second = new Breakpoint;
    second->number = 1;
    BreakpointLocation *location = process.addLocation(at, first);
    EXPECT_EQ(location, process.addLocation(at, second));
    // One reference for each breakpoint; the second call returned the existing location instead of
    // adding one.
    EXPECT_EQ(2, location->references);
    EXPECT_EQ(1, process.locations.count());
    EXPECT_EQ(second, process.findBreakpoint(1));

    // A temporary stop adds a reference; releasing it keeps the location.
    EXPECT_EQ(location, process.addLocation(at, nullptr));
    // The count goes from 3 back to 2 here, and to 1 when the first breakpoint is removed below.
    process.removeLocation(location);
    EXPECT_EQ(location, process.findLocation(at));

    // Clearing one breakpoint keeps the location for the other.
    process.removeBreakpoint(first);
    EXPECT_EQ(0, first->locations.count());
    EXPECT_EQ(second, process.findBreakpointAt(at));
    EXPECT_EQ(1, location->references);

    // A temporary stop alone is seen by findLocation only, and goes away
    // with its last reference.
    Address other;
    other.setValue(0x8049010);
    BreakpointLocation *temporary = process.addLocation(other, nullptr);
    EXPECT_EQ(temporary, process.findLocation(other));
    // No breakpoint owns this address, which is how a temporary stop differs from a user's
    // breakpoint.
    EXPECT_EQ(nullptr, process.findBreakpointAt(other));
    process.removeLocation(temporary);
    EXPECT_EQ(nullptr, process.findLocation(other));
}

TEST(TargetProcess, DestroyingAProcessTakesItOutOfItsTargetWithItsThreads)
{
    TargetAccess target;
    TargetProcess *process = new TargetProcess(&target);
    // The constructor enters the thread in the process, which then owns it; the test must not
    // delete it.
    TargetThread *a = new TargetThread(process);
    a->id = 3;
    new TargetThread(process);
    Address at;
    process->addLocation(at, new Breakpoint);
    EXPECT_EQ(a, process->findThread(3));
    EXPECT_EQ(nullptr, process->findThread(9));
    ASSERT_EQ(1, target.processes.count());
    delete process;   // threads, breakpoints and locations go with it (ASan checks)
    EXPECT_EQ(0, target.processes.count());
}

TEST(TargetThread, GetRegisterCopiesTheLastOfTwoSameNamedRegisters)
{
    // A thread may stand alone, without a process, when only its registers matter.
    TargetThread thread(nullptr);
    RegisterDesc a, b;
    a.init("r", 32);
    b.init("r", 32);
    for (RegisterDesc *desc : {&a, &b}) {
        RegisterValue *r = new RegisterValue;
        r->init(desc);
        thread.registers.append(r);
    }
    Value one, two, out;
    initValue(one);
    initValue(two);
    initValue(out);
    setValueInt(one, 1);
    setValueInt(two, 2);
    thread.setRegister(0, one);
    thread.setRegister(1, two);
    thread.setRegister(5, one);   // outside the list: nothing
    // Both registers are called "r", and the value from index 1 wins.
    thread.getRegister("r", out);
    EXPECT_EQ(2, out.integer);
    // A marker value: a lookup of an unknown name must leave the output untouched.
    setValueInt(out, 7);
    thread.getRegister("unknown", out);
    EXPECT_EQ(7, out.integer);
    EXPECT_EQ(1, thread.registers.at(0)->valid);
    // Setting a register marked it valid; this withdraws the mark.
    thread.invalidateRegisters();
    EXPECT_EQ(0, thread.registers.at(1)->valid);
    freeValue(one);
    freeValue(two);
    freeValue(out);
}
