/* The C runtime (msvcrt) and the common kernel32 calls as a 64-bit
   Windows program makes them (arguments in rcx, rdx, r8, r9). Declarations
   start at the first typedef.
   The reader takes one word per basic type, so the 64-bit integers are
   declared "long": the argument and result registers carry them whole.
   The C long of this target is 32 bits, declared "int" here. */
typedef unsigned long size_t;
/* A stream has no layout here: FILE is void, so the functions below can only pass FILE * around,
   never look inside it. */
typedef void FILE;
/* BOOL is a full 32-bit int rather than a byte, and the kernel32 calls that return it use zero for
   failure. */
typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned int DWORD;
/* Handles are pointer-sized, so a handle fills a whole 64-bit register. Declaring one as DWORD
   would cut off its upper half. */
typedef void *HANDLE;
typedef void *HMODULE;
typedef void *LPVOID;
/* The const is dropped: LPCVOID is the same type as LPVOID, and LPCSTR below is plain char *. */
typedef void *LPCVOID;
typedef char *LPCSTR;
/* One element is one 16-bit UTF-16 unit, so stepping to the next character adds 2 to the address,
   against 1 for LPCSTR. */
typedef unsigned short *LPCWSTR;
/* SIZE_T is 64 bits wide while DWORD is 32. VirtualAlloc takes both, so the widths of its
   arguments differ within one call. */
typedef unsigned long SIZE_T;

#pragma cconv __ms

/* Variable arguments follow the fixed ones through the same four registers and then the stack. For
   printf("%d %d", a, b) the format is in rcx, a in edx and b in r8d. */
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
/* The callback is declared as a bare pointer, so its own parameters and result are not described
   here. The same holds for atexit, signal and SetUnhandledExceptionFilter. */
void qsort(void *base, size_t nmemb, size_t size, void *compare);
/* __noreturn says that control does not come back, so the instructions after such a call are not
   reached through it. */
void exit(int status) __noreturn;
void abort(void) __noreturn;
int atol(const char *nptr);
int strtol(const char *nptr, char **endptr, int base);
unsigned int strtoul(const char *nptr, char **endptr, int base);

char *_strdup(const char *s);
int _snprintf(char *str, size_t size, const char *format, ...);
int _stricmp(const char *s1, const char *s2);
int _open(const char *pathname, int flags, ...);
int _close(int fd);
/* The count is 32 bits and the result an int, where the 64-bit Linux read takes a size_t and
   returns a ssize_t. A result of -1 means failure. */
int _read(int fd, void *buf, unsigned int count);
int _write(int fd, const void *buf, unsigned int count);
void _exit(int status) __noreturn;
void _Exit(int status) __noreturn;
void quick_exit(int status) __noreturn;
/* A jmp_buf argument is an array and arrives as its address. */
void longjmp(void *env, int value) __noreturn;
void _amsg_exit(int code) __noreturn;
void _endthread(void) __noreturn;
void _endthreadex(unsigned int code) __noreturn;
void _invalid_parameter_noinfo_noreturn(void) __noreturn;
int atexit(void *function);
void *signal(int sig, void *handler);
/* The result is the address of the calling thread's errno, so the value is read or set through the
   pointer. */
int *_errno(void);
FILE *__iob_func(void);

HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
void *GetProcAddress(HMODULE module, LPCSTR name);
void ExitProcess(UINT code) __noreturn;
void ExitThread(DWORD code) __noreturn;
void FatalExit(int code) __noreturn;
void FatalAppExitA(UINT action, LPCSTR message) __noreturn;
/* The code is kept per thread and a later call may overwrite it, so it has to be read straight
   after the call that failed. */
DWORD GetLastError(void);
void SetLastError(DWORD code);
void Sleep(DWORD milliseconds);
HANDLE GetCurrentProcess(void);
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);
DWORD GetTickCount(void);
BOOL QueryPerformanceCounter(void *count);
void GetSystemTimeAsFileTime(void *time);
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, DWORD *old);
SIZE_T VirtualQuery(LPCVOID address, void *buffer, SIZE_T length);
HANDLE GetProcessHeap(void);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void *security, DWORD disposition, DWORD flags, HANDLE templ);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD *done, void *overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD *done, void *overlapped);
BOOL CloseHandle(HANDLE handle);
HANDLE GetStdHandle(DWORD which);
DWORD GetModuleFileNameA(HMODULE module, char *name, DWORD size);
void *SetUnhandledExceptionFilter(void *filter);
/* The section is caller-owned storage passed by address. It must be initialized before it is
   entered, and deleted only when no thread uses it any longer. */
void InitializeCriticalSection(void *section);
void EnterCriticalSection(void *section);
void LeaveCriticalSection(void *section);
void DeleteCriticalSection(void *section);
DWORD TlsGetValue(DWORD index);
