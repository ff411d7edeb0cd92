// The ten 32-bit x86 calling conventions and the two x86-64 ones.
#ifndef KIV_PROCESSORS_X86_X86CALLINGCONVENTION_H
#define KIV_PROCESSORS_X86_X86CALLINGCONVENTION_H

#include "processors/CallingConvention.h"

// Every parameter on the stack from offset 4, four bytes each.
class X86BaseCallingConvention : public CallingConvention {
public:
    X86BaseCallingConvention(const char *name, int popsArgs) : CallingConvention(name, popsArgs) {}
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

class X86CdeclCallingConvention : public X86BaseCallingConvention {
public:
    X86CdeclCallingConvention() : X86BaseCallingConvention("_cdecl", 0) {}

protected:
    X86CdeclCallingConvention(const char *name, int popsArgs)
        : X86BaseCallingConvention(name, popsArgs) {}
};

class X86SysCallCallingConvention : public X86CdeclCallingConvention {
public:
    X86SysCallCallingConvention() : X86CdeclCallingConvention("__syscall", 0) {}
};

// Integers in eax, edx, ecx and floating-point values in fp0 to fp3 first.
class X86OptLinkCallingConvention : public X86CdeclCallingConvention {
public:
    X86OptLinkCallingConvention() : X86CdeclCallingConvention("__optlink", 0) {}
    bool nextParam(ParamState &state, const Type *type, Location *place) override;

protected:
    X86OptLinkCallingConvention(const char *name, int popsArgs)
        : X86CdeclCallingConvention(name, popsArgs) {}
};

class X86PascalCallingConvention : public X86CdeclCallingConvention {
public:
    X86PascalCallingConvention() : X86CdeclCallingConvention("__pascal", 0) {}
};

class X86StdCallCallingConvention : public CallingConvention {
public:
    X86StdCallCallingConvention() : CallingConvention("__stdcall", 1) {}
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

// Integers in ecx and edx first.
class X86FastCallCallingConvention : public X86CdeclCallingConvention {
public:
    X86FastCallCallingConvention() : X86CdeclCallingConvention("__fastcall", 1) {}
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

class X86BorlandFastCallCallingConvention : public X86OptLinkCallingConvention {
public:
    X86BorlandFastCallCallingConvention() : X86OptLinkCallingConvention("__BorlandFastcall", 1) {}
};

class X86WatcomFastCallCallingConvention : public X86CdeclCallingConvention {
public:
    X86WatcomFastCallCallingConvention() : X86CdeclCallingConvention("__WatcomFastcall", 0) {}
};

class X86GccThisCallCallingConvention : public X86CdeclCallingConvention {
public:
    X86GccThisCallCallingConvention() : X86CdeclCallingConvention("__gccthiscall", 0) {}
};

// The first integer parameter in ecx.
class X86ThisCallCallingConvention : public X86CdeclCallingConvention {
public:
    X86ThisCallCallingConvention() : X86CdeclCallingConvention("__thiscall", 1) {}
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

// rdi, rsi, rdx, rcx, r8, r9 and xmm0 to xmm7, then the stack from offset 8.
class X86_64LinuxCallingConvention : public CallingConvention {
public:
    X86_64LinuxCallingConvention();
    int calleePops() override { return 0; }
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

// rcx, rdx, r8, r9 and xmm0 to xmm3, then the stack from offset 40.
class X86_64MSCallingConvention : public CallingConvention {
public:
    X86_64MSCallingConvention();
    int calleePops() override { return 0; }
    bool nextParam(ParamState &state, const Type *type, Location *place) override;
};

#endif
