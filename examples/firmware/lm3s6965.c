/* Board support for QEMU's lm3s6965evb: Stellaris UART0 (a PL011) and the Cortex-M3 SysTick. */
#include "board.h"

#define REG(address) (*(volatile uint32_t *)(address))

#define UART0_DR REG(0x4000C000u)
#define UART0_FR REG(0x4000C018u)
#define UART0_IBRD REG(0x4000C024u)
#define UART0_FBRD REG(0x4000C028u)
#define UART0_LCRH REG(0x4000C02Cu)
#define UART0_CR REG(0x4000C030u)
#define UART_FR_RXFE (1u << 4)
#define UART_FR_TXFF (1u << 5)

#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)

/* The core clock SysTick counts when CLKSOURCE is set; QEMU's board runs it at 12 MHz. */
#define TICKS_PER_MS 12000u
#define SYSTICK_MASK 0x00FFFFFFu

const char board_name[] = "QEMU lm3s6965evb (ARM Cortex-M3, UART0)";
const char board_devices[] = "uart0;systick;flash;sram";

static uint32_t lastCount;
static uint32_t pendingTicks;
static uint32_t millis;

void board_init(void)
{
    UART0_CR = 0;
    UART0_IBRD = 6; /* 115200 baud from 12 MHz */
    UART0_FBRD = 33;
    UART0_LCRH = 0x60; /* 8 bits, no parity, one stop bit, no FIFO */
    UART0_CR = 0x301;  /* UART, transmitter and receiver enabled */

    SYST_RVR = SYSTICK_MASK;
    SYST_CVR = 0;
    SYST_CSR = 0x5; /* enabled, core clock, no interrupt */
    lastCount = SYST_CVR;
}

void board_putc(char c)
{
    while (UART0_FR & UART_FR_TXFF) {
    }
    UART0_DR = (uint8_t)c;
}

int board_getc(void)
{
    if (UART0_FR & UART_FR_RXFE)
        return -1;
    return (int)(UART0_DR & 0xFF);
}

uint32_t board_millis(void)
{
    const uint32_t count = SYST_CVR;
    pendingTicks += (lastCount - count) & SYSTICK_MASK; /* SysTick counts down */
    lastCount = count;
    millis += pendingTicks / TICKS_PER_MS;
    pendingTicks %= TICKS_PER_MS;
    return millis;
}

extern void firmware_main(void);
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

void reset_handler(void)
{
    uint32_t *src = &_sidata;
    for (uint32_t *dst = &_sdata; dst < &_edata;)
        *dst++ = *src++;
    for (uint32_t *dst = &_sbss; dst < &_ebss;)
        *dst++ = 0;
    firmware_main();
    for (;;) {
    }
}

static void hang(void)
{
    for (;;) {
    }
}

extern uint16_t _scode, _ecode;

/* Whether a stacked word is a Thumb return address: odd, in the code, after a BL or BLX. */
static int isReturnAddress(uint32_t word)
{
    const uint32_t at = word & ~1u;
    if (!(word & 1u) || at < (uint32_t)&_scode + 4 || at > (uint32_t)&_ecode)
        return 0;
    const uint16_t *code = (const uint16_t *)at;
    const int bl = (code[-2] & 0xF800u) == 0xF000u && (code[-1] & 0xD000u) == 0xD000u;
    const int blx = (code[-1] & 0xFF87u) == 0x4780u;
    return bl || blx;
}

#define TRACE_DEPTH 6

/* The hard fault's report: the PC and LR the core stacked, then the return addresses found on
   the stack above its frame (the stacked words that point just after a call). */
__attribute__((used)) void hardfault_report(const uint32_t *frame)
{
    uint32_t trace[TRACE_DEPTH];
    int count = 0;
    trace[count++] = frame[6];
    trace[count++] = frame[5];
    /* Eight words stacked, and one more when the core aligned the stack (xPSR bit 9). */
    const uint32_t *word = frame + 8 + (frame[7] >> 9 & 1u);
    for (; word < &_estack && count < TRACE_DEPTH; ++word) {
        if (isReturnAddress(*word))
            trace[count++] = *word;
    }
    firmware_fault(trace, count);
    hang();
}

/* Hands the stack the core saved the fault's registers on to the report. */
__attribute__((naked)) static void hardfault_entry(void)
{
    __asm__ volatile("tst lr, #4\n"
                     "ite eq\n"
                     "mrseq r0, msp\n"
                     "mrsne r0, psp\n"
                     "b hardfault_report\n");
}

__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
        (void (*)(void)) & _estack,
        reset_handler,
        hang,
        hardfault_entry,
        hardfault_entry,
        hardfault_entry,
        hardfault_entry,
        0,
        0,
        0,
        0,
        hang,
        hang,
        0,
        hang,
        hang,
};
