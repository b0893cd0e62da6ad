// The board-strap register of the reference board: one byte read from an I/O port. A port that
// nothing decodes reads 0xFF on the floating bus, so bit 7 set means "no strap register" and
// every strap reads as absent.
#pragma once

#define BOARD_STRAP_PORT 0x06A0
#define BOARD_STRAP_NOT_DECODED 0x80          // set: no strap register on this board
#define BOARD_STRAP_CLEAR_PASSWORD_JUMPER 0x01  // the board has a clear-password jumper header
#define BOARD_STRAP_JUMPER_REMOVED 0x02         // the clear-password jumper is off its pins
