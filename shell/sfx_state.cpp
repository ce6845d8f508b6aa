#include "shell/sfx_state.h"

#include "shell/progress.h"

// The stubs' SfxRecord is placed by the Win32 layer
// (platform/win32/system_libraries.cpp).
#if !defined(SFX_NO_CRT)
SfxState SfxRecord;
#endif

void ShowError(const char* text) {
    // The path line names the entry the message is about.
    ShowProgress();
    PlatMessageBox(text, "Error", MbOk | MbIconHand);
}

void ReportDamaged(void) {
    if (Sfx().Failed) return;
    ShowError("The archive is damaged.");
    Sfx().Failed = 1;
}

void* Alloc(int32_t size) {
    // A negative size would become a huge unsigned request in the cast.
    if (size < 1) return 0;
    return PlatAlloc((uint32_t)size);
}

void Free(void* block) {
    if (block) PlatFree(block);
}

int32_t StrLen(const char* s) {
    int32_t n = 0;
    while (s[n]) n++;
    return n;
}

void CopyBytes(void* dest, const void* src, int32_t count) {
    uint8_t* d = (uint8_t*)dest;
    const uint8_t* s = (const uint8_t*)src;
    // Ascending, so an overlapping dest must lie below src.
    for (int32_t i = 0; i < count; i++) d[i] = s[i];
}

int32_t AddBytes(int32_t total, int32_t size) {
    if (size < 0) size = 0;
    // Subtracting keeps the test from overflowing: total 0x7FFFFFF0 with size 0x20 exceeds
    // 0x7FFFFFDF, so the sum saturates.
    if (total > 0x7FFFFFFF - size) return 0x7FFFFFFF;
    return total + size;
}
