/* What the firmware core needs from a board: one UART and a millisecond clock. */
#pragma once

#include <stdint.h>

void board_init(void);
void board_putc(char c);
/* The next received byte, or -1 when none is waiting. */
int board_getc(void);
/* Milliseconds since board_init; polled often enough to see every timer wrap. */
uint32_t board_millis(void);

extern const char board_name[];
extern const char board_devices[];
