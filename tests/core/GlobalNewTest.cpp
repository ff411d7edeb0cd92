#include <gtest/gtest.h>
#include <cstring>

TEST(GlobalNew, ObjectsAndArraysStartZeroed)
{
    for (int round = 0; round < 4; round++) {
        char *buf = new char[4096];
        bool zero = true;
        for (int i = 0; i < 4096; i++)
            zero = zero && buf[i] == 0;
        EXPECT_TRUE(zero);
        std::memset(buf, 0x5a, 4096);   // dirty it so the next round reuses dirty memory
        delete[] buf;
    }
    struct Plain { int a; void *p; double d; };
    Plain *p = new Plain;
    EXPECT_EQ(p->a, 0);
    EXPECT_EQ(p->p, nullptr);
    EXPECT_EQ(p->d, 0.0);
    delete p;
}
