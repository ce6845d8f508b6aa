// The few C library routines the compiler may call on its own (block
// copies, clears and comparisons of records and arrays).  The stubs link no
// C runtime, so they come from here.  Each is a string instruction: the
// smallest code that is correct on every x86 from the 486 on.  This file is
// compiled without link-time optimisation, so that calls the code generator
// introduces late still find these definitions.
#include <stddef.h>

extern "C" {

// Fills count bytes at dest with the low byte of value; returns dest.
void* memset(void* dest, int value, size_t count) {
    void* d = dest;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return dest;
}

// Copies count bytes from src to dest (the ranges must not overlap);
// returns dest.
void* memcpy(void* dest, const void* src, size_t count) {
    void* d = dest;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
    return dest;
}

// Copies count bytes from src to dest, the ranges may overlap; returns dest.
// A destination above the source is copied from the top down.
void* memmove(void* dest, const void* src, size_t count) {
    if ((const char*)dest <= (const char*)src || count == 0) return memcpy(dest, src, count);
    char* d = (char*)dest + count - 1;
    const char* s = (const char*)src + count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return dest;
}

// Compares count bytes as unsigned values: <0, 0 or >0 as a is below, equal
// to or above b.
int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    for (size_t i = 0; i < count; i++) {
        if (p[i] != q[i]) return p[i] - q[i];
    }
    return 0;
}

}
