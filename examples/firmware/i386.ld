/* Loaded at 1 MiB; the multiboot header must lie in the first 8 KiB of the image. */
ENTRY(_start)
SECTIONS
{
    . = 1M;
    .text : { KEEP(*(.multiboot)) *(.text*) }
    .rodata : { *(.rodata*) }
    .data : { *(.data*) }
    .bss : { *(.bss*) *(COMMON) }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
