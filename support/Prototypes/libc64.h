/* The C library as a 64-bit Linux program calls it (System V: arguments
   in rdi, rsi, rdx, rcx, r8, r9). Declarations start at the first typedef;
   the pragma gives every function below that convention.
   The reader takes one word per basic type, so the 64-bit integers are
   declared "long": the argument and result registers carry them whole. */
typedef unsigned long size_t;
typedef long ssize_t;
typedef void FILE;
/* A va_list argument arrives as a pointer. */
typedef void *va_list;

#pragma cconv __linux

int printf(const char *format, ...);
int fprintf(FILE *stream, const char *format, ...);
int sprintf(char *str, const char *format, ...);
int snprintf(char *str, size_t size, const char *format, ...);
int scanf(const char *format, ...);
int sscanf(const char *str, const char *format, ...);
int fscanf(FILE *stream, const char *format, ...);
int puts(const char *s);
int putchar(int c);
int getchar(void);
int fputs(const char *s, FILE *stream);
int fputc(int c, FILE *stream);
char *fgets(char *s, int size, FILE *stream);
FILE *fopen(const char *path, const char *mode);
int fclose(FILE *stream);
size_t fread(void *ptr, size_t size, size_t nmemb, FILE *stream);
size_t fwrite(const void *ptr, size_t size, size_t nmemb, FILE *stream);
int fflush(FILE *stream);
void perror(const char *s);

size_t strlen(const char *s);
char *strcpy(char *dest, const char *src);
char *strncpy(char *dest, const char *src, size_t n);
char *strcat(char *dest, const char *src);
int strcmp(const char *s1, const char *s2);
int strncmp(const char *s1, const char *s2, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
char *strdup(const char *s);
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *s1, const void *s2, size_t n);

void *malloc(size_t size);
void *calloc(size_t nmemb, size_t size);
void *realloc(void *ptr, size_t size);
void free(void *ptr);
int atoi(const char *nptr);
int abs(int j);
int rand(void);
void srand(unsigned int seed);
char *getenv(const char *name);
int system(const char *command);
void qsort(void *base, size_t nmemb, size_t size, void *compare);
void exit(int status) __noreturn;
void abort(void) __noreturn;
void _exit(int status) __noreturn;
void _Exit(int status) __noreturn;
void __stack_chk_fail(void) __noreturn;
void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) __noreturn;
void __assert_perror_fail(int errnum, const char *file, unsigned int line, const char *function) __noreturn;
void __assert(const char *assertion, const char *file, int line) __noreturn;
void quick_exit(int status) __noreturn;
void pthread_exit(void *retval) __noreturn;
/* What a program's entry point calls: it runs main and exits with its result. */
int __libc_start_main(void *main, int argc, char **argv, void *init, void *fini, void *rtld_fini, void *stack_end) __noreturn;
/* A jmp_buf argument is an array and arrives as its address. */
void longjmp(void *env, int val) __noreturn;
void _longjmp(void *env, int val) __noreturn;
void siglongjmp(void *env, int val) __noreturn;
void __longjmp_chk(void *env, int val) __noreturn;
void err(int eval, const char *fmt, ...) __noreturn;
void errx(int eval, const char *fmt, ...) __noreturn;
void verr(int eval, const char *fmt, va_list args) __noreturn;
void verrx(int eval, const char *fmt, va_list args) __noreturn;
void __chk_fail(void) __noreturn;
void __fortify_fail(const char *msg) __noreturn;
void __libc_fatal(const char *message) __noreturn;
long atol(const char *nptr);
long strtol(const char *nptr, char **endptr, int base);
unsigned long strtoul(const char *nptr, char **endptr, int base);

int open(const char *pathname, int flags, ...);
int close(int fd);
ssize_t read(int fd, void *buf, size_t count);
ssize_t write(int fd, const void *buf, size_t count);
