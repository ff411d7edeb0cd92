/* The helper functions gcc calls on 32-bit ARM for what the processor has
   no instruction for. Declarations start at the first typedef. */
typedef unsigned int size_t;

#pragma cconv _cdecl

/* Division: the quotient of the first argument by the second in r0. The
   ...divmod forms also leave the remainder in r1. */
int __aeabi_idiv(int numerator, int denominator);
unsigned int __aeabi_uidiv(unsigned int numerator, unsigned int denominator);
int __aeabi_idivmod(int numerator, int denominator);
unsigned int __aeabi_uidivmod(unsigned int numerator, unsigned int denominator);
int __divsi3(int numerator, int denominator);
unsigned int __udivsi3(unsigned int numerator, unsigned int denominator);
int __modsi3(int numerator, int denominator);
unsigned int __umodsi3(unsigned int numerator, unsigned int denominator);

/* Memory helpers the compiler calls for block copies and clears. */
void __aeabi_memcpy(void *dest, const void *src, size_t n);
void __aeabi_memmove(void *dest, const void *src, size_t n);
void __aeabi_memset(void *dest, size_t n, int c);
void __aeabi_memclr(void *dest, size_t n);
