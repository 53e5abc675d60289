// The key help page and the port status page of the status line. status_draw has drawn the node field
// and set the bar's attribute; each page begins where the node field ended on row 24.

#include "door/door.h"
#include "door/serial/serial.h"
#include "door/sysop/sysop.h"

namespace {

constexpr int16_t FIRST_ROW = 24;
constexpr int16_t SECOND_ROW = 25;
constexpr int16_t SECOND_ROW_START = 3;
constexpr int16_t MIDDLE_COLUMN = 20;
constexpr int16_t LINES_COLUMN = 50;
constexpr int16_t WARNING_COLUMN = 67;
constexpr uint16_t FIFO_BURST = 15;
// The places of the two digits in " CTS:   DCD:  " and " DSR:   DTR:  ".
constexpr int16_t FIRST_DIGIT = 6;
constexpr int16_t SECOND_DIGIT = 13;

const char help_first[] = " Alt ->  N=Next X=DOS H=Com port status";
const char help_second[] = " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat";

void line_pair(int16_t row, const char *labels, bool first, bool second) {
    char text[15];
    for (int16_t i = 0; i < 15; ++i) text[i] = labels[i];
    text[FIRST_DIGIT] = first ? '1' : '0';
    text[SECOND_DIGIT] = second ? '1' : '0';
    scr_gotoxy(row, LINES_COLUMN);
    scr_puts(text);
}

void warning(int16_t row, const char *text) {
    int16_t attribute = scr_get_attr();
    scr_gotoxy(row, WARNING_COLUMN);
    scr_set_attr(STATUS_ALERT_ATTRIBUTE);
    scr_puts(text);
    scr_set_attr(attribute);
}

} // namespace

void status_help_page() {
    scr_puts(help_first);
    scr_gotoxy(SECOND_ROW, SECOND_ROW_START);
    scr_puts(help_second);
}

void status_port_page() {
    const caller_record &c = caller_info;
    // The line state read afresh. Without a port chosen (a local call) there is no UART to ask.
    if (com_configured) com_line_status();

    scr_puts(" DTE Baud: ");
    status_puts(c.dte_speed);
    scr_gotoxy(FIRST_ROW, MIDDLE_COLUMN);
    scr_puts(" ErrCorr: ");
    scr_puts(c.error_corrected == 1 ? "Yes" : "No");

    scr_gotoxy(SECOND_ROW, SECOND_ROW_START);
    scr_puts(" Carrier : ");
    status_puts(c.connect_speed);
    scr_gotoxy(SECOND_ROW, MIDDLE_COLUMN);
    scr_puts(" Uart   : ");
    if (c.connect_speed[0] == 'L') {
        scr_puts("N/A");
    } else if (com_port.tx_burst == FIFO_BURST) {
        scr_puts("16550A");
        scr_puts(" FIFO enabled");
    } else {
        scr_puts("8250/16450");
    }

    line_pair(FIRST_ROW, " CTS:   DCD:  ", cts_low == 0, com_port.dcd_on != 0);
    line_pair(SECOND_ROW, " DSR:   DTR:  ", com_port.dsr_on != 0, com_port.dtr_on != 0);

    if (com_port.xoff_received) warning(SECOND_ROW, "FLOW");
    if (com_port.tx_overflows & 0xFF) warning(FIRST_ROW, "TQUEUE FULL");
}
