/* What the firmware core needs from a board: one UART and a millisecond clock. */
#pragma once

#include <stdint.h>

void board_init(void);
void board_putc(char c);
/* The next received byte, or -1 when none is waiting. */
int board_getc(void);
/* Milliseconds since board_init; polled often enough to see every timer wrap. */
uint32_t board_millis(void);

/* Called by the board's fault handler: prints the faulting PC, the return address (LR) and a
   backtrace of return addresses, innermost first (trace[0] is the PC, trace[1] the LR). */
void firmware_fault(const uint32_t *trace, int count);

extern const char board_name[];
extern const char board_devices[];
