// KIV_ASAN is 1 in builds under AddressSanitizer (gcc or clang), else 0.
// The allocators that keep freed memory for reuse keep none there, so that
// every use after free in the engine is reported.
#ifndef KIV_CORE_ADDRESSSANITIZER_H
#define KIV_CORE_ADDRESSSANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define KIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_ASAN 1
#endif
#endif
#ifndef KIV_ASAN
#define KIV_ASAN 0
#endif

#endif
