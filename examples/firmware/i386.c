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

/* The fault handler: an interrupt gate for the invalid-opcode and general-protection faults,
   whose report walks the frame pointers (the image keeps them) for the backtrace. */
struct GateDescriptor
{
    uint16_t offsetLow;
    uint16_t selector;
    uint8_t zero;
    uint8_t type;
    uint16_t offsetHigh;
} __attribute__((packed));

static struct GateDescriptor idt[32] __attribute__((aligned(8)));

extern void fault_entry(void);
extern void fault_entry_with_code(void);
extern unsigned char boot_stack[];
#define BOOT_STACK_SIZE 16384u
#define TRACE_DEPTH 6

static int onStack(const uint32_t *frame)
{
    return (const unsigned char *)frame >= boot_stack
           && (const unsigned char *)(frame + 2) <= boot_stack + BOOT_STACK_SIZE;
}

/* saved[0] is the faulting code's frame pointer, saved[1] the instruction the CPU stacked. */
__attribute__((used)) void fault_report(const uint32_t *saved)
{
    uint32_t trace[TRACE_DEPTH];
    int count = 0;
    trace[count++] = saved[1];
    const uint32_t *frame = (const uint32_t *)saved[0];
    while (count < TRACE_DEPTH && onStack(frame) && frame[1]) {
        trace[count++] = frame[1];
        const uint32_t *outer = (const uint32_t *)frame[0];
        if (outer <= frame)
            break;
        frame = outer;
    }
    firmware_fault(trace, count);
}

__asm__(".text\n"
        "fault_entry_with_code:\n"
        "    add $4, %esp\n" /* the error code */
        "fault_entry:\n"
        "    push %ebp\n"
        "    push %esp\n"
        "    call fault_report\n"
        "1:  cli\n"
        "    hlt\n"
        "    jmp 1b\n");

static void setGate(int vector, void (*entry)(void), uint16_t selector)
{
    const uint32_t offset = (uint32_t)entry;
    idt[vector].offsetLow = (uint16_t)offset;
    idt[vector].selector = selector;
    idt[vector].zero = 0;
    idt[vector].type = 0x8E; /* present, ring 0, 32-bit interrupt gate */
    idt[vector].offsetHigh = (uint16_t)(offset >> 16);
}

static void installFaultHandler(void)
{
    uint16_t codeSegment;
    __asm__ volatile("mov %%cs, %0" : "=r"(codeSegment));
    setGate(6, fault_entry, codeSegment);
    setGate(13, fault_entry_with_code, codeSegment);
    const struct
    {
        uint16_t limit;
        uint32_t base;
    } __attribute__((packed)) table = {sizeof idt - 1, (uint32_t)idt};
    __asm__ volatile("lidt %0" : : "m"(table));
}

void board_init(void)
{
    installFaultHandler();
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
        "    xor %ebp, %ebp\n" /* the end of the frame chain */
        "    call firmware_main\n"
        "1:  hlt\n"
        "    jmp 1b\n");
