#include "processors/x86/X86CallingConvention.h"

#include "core/database/Location.h"
#include "core/database/Type.h"
#include "processors/x86/X86Processor.h"

// Integer-like parameters go to integer registers: integers, pointers and
// enumerations.
static bool isIntegerLike(const Type *type)
{
    return type->kind == TypeInteger || type->kind == TypePointer || type->kind == TypeEnum;
}

static bool isFloat(const Type *type) { return type->kind == TypeFloat; }

static void pushOnStack(ParamState &state, Location *place, int step)
{
    placeOnStack(place, state.stackOffset);
    state.stackOffset += step;
}

// Takes the state's next integer register and moves it along `order` (ended
// by -1); false when none is left.
static bool takeIntRegister(ParamState &state, Location *place, const int *order)
{
    if (state.intRegister < 0)
        return false;
    placeInRegister(place, state.intRegister);
    const int *p = order;
    while (*p >= 0 && *p != state.intRegister)
        p++;
    state.intRegister = *p >= 0 ? p[1] : -1;
    return true;
}

static bool takeFloatRegister(ParamState &state, Location *place, int last)
{
    if (state.floatRegister > last)
        return false;
    placeInRegister(place, state.floatRegister++);
    return true;
}

// Stack-only placement shared by the conventions without parameter
// registers.
static bool stackOnly(ParamState &state, const Type *type, Location *place)
{
    if (!place) {
        state.stackOffset = 4;
        return true;
    }
    if (!type)
        return false;
    pushOnStack(state, place, 4);
    return true;
}

bool X86BaseCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    return stackOnly(state, type, place);
}

bool X86StdCallCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    return stackOnly(state, type, place);
}

// The 32-bit register conventions differ only in their integer registers
// and whether floats go to fp0 up to lastFloat (-1: they do not). What no
// register takes goes on the stack.
static bool place32(ParamState &state, const Type *type, Location *place, const int *order,
                    int lastFloat)
{
    if (!place) {
        state.intRegister = order[0];
        if (lastFloat >= 0)
            state.floatRegister = X86RegFp0;
        state.stackOffset = 4;
        return true;
    }
    if (!type)
        return false;
    if (lastFloat >= 0 && isFloat(type) && takeFloatRegister(state, place, lastFloat))
        return true;
    if (isIntegerLike(type) && takeIntRegister(state, place, order))
        return true;
    pushOnStack(state, place, 4);
    return true;
}

bool X86OptLinkCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    static const int order[] = {X86RegEax, X86RegEdx, X86RegEcx, -1};
    return place32(state, type, place, order, X86RegFp3);
}

bool X86FastCallCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    static const int order[] = {X86RegEcx, X86RegEdx, -1};
    return place32(state, type, place, order, -1);
}

bool X86ThisCallCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    static const int order[] = {X86RegEcx, -1};
    return place32(state, type, place, order, -1);
}

// The two x86-64 conventions differ only in their registers and where the
// stack area starts.
static bool place64(ParamState &state, const Type *type, Location *place, const int *order,
                    int lastFloat, int firstStack)
{
    if (!place) {
        state.intRegister = order[0];
        state.floatRegister = X86RegXmm0;
        state.stackOffset = firstStack;
        return true;
    }
    if (!type)
        return false;
    if (isFloat(type)) {
        if (takeFloatRegister(state, place, lastFloat))
            return true;
    } else if (takeIntRegister(state, place, order)) {
        return true;
    }
    pushOnStack(state, place, 8);
    return true;
}

// What a call changes and returns in 64-bit code. The 32-bit halves are
// registers of their own in the 64-bit table, so they are listed beside
// the full registers. The parameter set stays empty: a callee reads only as
// many argument registers as it has parameters, which its declaration or
// inference tells.
enum { X86RegR10 = 63, X86RegR11 = 64, X86RegRflags = 70 };   // numbers of the 64-bit table
static const int x64Result[] = {X86RegRax, X86RegEax, -1};
static const int x64FloatResult[] = {X86RegXmm0, -1};
static const int x64None[] = {-1};

X86_64LinuxCallingConvention::X86_64LinuxCallingConvention() : CallingConvention("__linux", 0)
{
    static const int scratch[] = {
        X86RegRax, X86RegRcx, X86RegRdx, X86RegRsi, X86RegRdi, X86RegR8, X86RegR9,
        X86RegR10, X86RegR11, X86RegEax, X86RegEcx, X86RegEdx, X86RegEsi, X86RegEdi,
        X86RegEflags, X86RegAx, X86RegCx, X86RegDx, X86RegFlags, X86RegAh, X86RegAl, X86RegCh,
        X86RegCl, X86RegDh, X86RegDl, X86RegRflags, X86RegSil, X86RegDil,
        X86RegR8d, X86RegR8d + 1, X86RegR8d + 2, X86RegR8d + 3, X86RegR8w, X86RegR8w + 1,
        X86RegR8w + 2, X86RegR8w + 3, X86RegR8b, X86RegR8b + 1, X86RegR8b + 2, X86RegR8b + 3, X86RegCf64,
        X86RegXmm0, X86RegXmm0 + 1, X86RegXmm0 + 2, X86RegXmm0 + 3, X86RegXmm0 + 4,
        X86RegXmm0 + 5, X86RegXmm0 + 6, X86RegXmm0 + 7, X86RegXmm0 + 8, X86RegXmm0 + 9,
        X86RegXmm0 + 10, X86RegXmm0 + 11, X86RegXmm0 + 12, X86RegXmm0 + 13, X86RegXmm0 + 14,
        X86RegXmm0 + 15, -1};
    setRegisterSets(this, scratch, x64None, x64Result, x64FloatResult);
}

X86_64MSCallingConvention::X86_64MSCallingConvention() : CallingConvention("__ms", 0)
{
    static const int scratch[] = {
        X86RegRax, X86RegRcx, X86RegRdx, X86RegR8, X86RegR9, X86RegR10, X86RegR11,
        X86RegEax, X86RegEcx, X86RegEdx, X86RegEflags, X86RegAx, X86RegCx, X86RegDx, X86RegFlags,
        X86RegAh, X86RegAl, X86RegCh, X86RegCl, X86RegDh, X86RegDl, X86RegRflags,
        X86RegR8d, X86RegR8d + 1, X86RegR8d + 2, X86RegR8d + 3, X86RegR8w, X86RegR8w + 1,
        X86RegR8w + 2, X86RegR8w + 3, X86RegR8b, X86RegR8b + 1, X86RegR8b + 2, X86RegR8b + 3, X86RegCf64,
        X86RegXmm0, X86RegXmm0 + 1, X86RegXmm0 + 2, X86RegXmm0 + 3, X86RegXmm0 + 4,
        X86RegXmm0 + 5, -1};
    setRegisterSets(this, scratch, x64None, x64Result, x64FloatResult);
}

bool X86_64LinuxCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    static const int order[] = {X86RegRdi, X86RegRsi, X86RegRdx, X86RegRcx, X86RegR8, X86RegR9, -1};
    return place64(state, type, place, order, X86RegXmm0 + 7, 8);
}

bool X86_64MSCallingConvention::nextParam(ParamState &state, const Type *type, Location *place)
{
    static const int order[] = {X86RegRcx, X86RegRdx, X86RegR8, X86RegR9, -1};
    return place64(state, type, place, order, X86RegXmm0 + 3, 40);
}
