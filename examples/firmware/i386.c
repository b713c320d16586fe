/* Board support for a PC under qemu-system-i386 -kernel: COM1 at 0x3F8 and the PIT's channel 0,
   started by a multiboot loader. */
#include "board.h"

#define COM1 0x3F8u
#define PIT_CHANNEL0 0x40u
#define PIT_COMMAND 0x43u
/* The PIT's input clock is 1.193182 MHz. */
#define PIT_TICKS_PER_MS 1193u

const char board_name[] = "QEMU i386 PC (multiboot, COM1)";
const char board_devices[] = "com1;pit;vga;ram";

static inline void outb(uint16_t port, uint8_t value)
{
    __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

static inline uint8_t inb(uint16_t port)
{
    uint8_t value;
    __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

static uint16_t pitCount(void)
{
    outb(PIT_COMMAND, 0x00); /* latch channel 0 */
    const uint8_t low = inb(PIT_CHANNEL0);
    const uint8_t high = inb(PIT_CHANNEL0);
    return (uint16_t)(low | high << 8);
}

static uint16_t lastCount;
static uint32_t pendingTicks;
static uint32_t millis;

void board_init(void)
{
    outb(COM1 + 1, 0x00); /* no interrupts */
    outb(COM1 + 3, 0x80); /* divisor latch */
    outb(COM1 + 0, 0x01); /* 115200 baud */
    outb(COM1 + 1, 0x00);
    outb(COM1 + 3, 0x03); /* 8 bits, no parity, one stop bit */
    outb(COM1 + 2, 0xC7); /* FIFO on and cleared */
    outb(COM1 + 4, 0x03); /* DTR, RTS */

    outb(PIT_COMMAND, 0x34);  /* channel 0, low and high byte, rate generator */
    outb(PIT_CHANNEL0, 0x00); /* reload 65536 */
    outb(PIT_CHANNEL0, 0x00);
    lastCount = pitCount();
}

void board_putc(char c)
{
    while (!(inb(COM1 + 5) & 0x20)) {
    }
    outb(COM1, (uint8_t)c);
}

int board_getc(void)
{
    if (!(inb(COM1 + 5) & 0x01))
        return -1;
    return inb(COM1);
}

uint32_t board_millis(void)
{
    const uint16_t count = pitCount();
    pendingTicks += (uint16_t)(lastCount - count); /* the PIT counts down */
    lastCount = count;
    millis += pendingTicks / PIT_TICKS_PER_MS;
    pendingTicks %= PIT_TICKS_PER_MS;
    return millis;
}

#define MULTIBOOT_MAGIC 0x1BADB002u
#define MULTIBOOT_FLAGS 0x00000003u /* page-aligned modules, memory map */

__attribute__((section(".multiboot"), used, aligned(4))) static const uint32_t multiboot[3]
        = {MULTIBOOT_MAGIC, MULTIBOOT_FLAGS, (uint32_t) - (MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)};

unsigned char boot_stack[16384] __attribute__((aligned(16)));

__asm__(".text\n"
        ".global _start\n"
        "_start:\n"
        "    mov $boot_stack + 16384, %esp\n"
        "    call firmware_main\n"
        "1:  hlt\n"
        "    jmp 1b\n");
