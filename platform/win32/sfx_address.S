/* SfxAddress (shell/sfx_state.h): SfxRecord's address in eax.  Changes no
   other register and no flag, as its declaration promises the compiler. */
        .text
        .globl _SfxAddress
_SfxAddress:
        movl $_SfxRecord, %eax
        ret
