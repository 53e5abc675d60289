// UART and 8259 registers as the driver addresses them: offsets from the port's base address and the
// bits it uses, in the datasheets' names.
#pragma once

#include <cstdint>

#include "door/serial/serial.h"

constexpr uint16_t UART_RBR = 0, UART_THR = 0;
constexpr uint16_t UART_IER = 1;
constexpr uint16_t UART_IIR = 2, UART_FCR = 2;
constexpr uint16_t UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6;

// The I/O address of a register of the chosen port.
inline uint16_t port(uint16_t offset) { return uint16_t(com_port.base + offset); }

// IER values: received data, line status and modem status while the transmitter is idle; received
// data, transmitter empty and modem status while it is being fed.
constexpr uint8_t IER_NONE = 0x00;
constexpr uint8_t IER_ETBEI = 0x02;
constexpr uint8_t IER_IDLE = 0x0D;
constexpr uint8_t IER_SENDING = 0x0B;

constexpr uint8_t IIR_NO_INT = 0x01;
constexpr uint8_t IIR_ID_BITS = 0x06;
constexpr uint8_t IIR_MODEM_STATUS = 0x00, IIR_THR_EMPTY = 0x02, IIR_RX_DATA = 0x04, IIR_LINE_STATUS = 0x06;
constexpr uint8_t IIR_FIFO_WORKING = 0x80;

// FIFOs on with a receive trigger level of 14 bytes; on alone; off.
constexpr uint8_t FCR_ON_TRIGGER_14 = 0xC1;
constexpr uint8_t FCR_ON = 0x01;
constexpr uint8_t FCR_OFF = 0x00;

constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
constexpr uint8_t MCR_ON = MCR_DTR | MCR_RTS | MCR_OUT2; // 0Bh
constexpr uint8_t MCR_DROP = 0xF4;                       // clears DTR, RTS and OUT2
constexpr uint8_t MCR_AFTER_CARRIER_LOSS = MCR_DTR | MCR_OUT2;

constexpr uint8_t LSR_DR = 0x01, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t LSR_ERRORS = 0x1E; // overrun, parity, framing, break

constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_DCD = 0x80;

constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;

// Control bytes on the line.
constexpr uint8_t CTRL_K = 0x0B, XON = 0x11, XOFF = 0x13, BELL = 0x07;

// Receive flow control: XOFF when the ring holds this many, XON again at or below the lower mark.
constexpr uint16_t RX_RING_HOLDS = RX_RING_SIZE - 1;
constexpr uint16_t RX_XOFF_MARK = 48;
constexpr uint16_t RX_XON_MARK = 32;

// Waits for the transmitter are counted in LSR reads of about a microsecond each (an ISA bus cycle).
// A character takes at most this many at the slowest speed a BBS leaves a port at (300 baud, 33 ms), so
// a wait of so many reads per character to go is never cut short on a line that moves; on one that
// does not, it ends anyway.
constexpr uint32_t LSR_READS_PER_CHAR = 34000;

// Waits until the LSR shows all of bits, for at most reads reads; false when it never did.
bool com_wait_lsr(uint8_t bits, uint32_t reads);
