// The 8259A as a driver programs it through ports 20h and 21h: requests that follow the line, the
// spurious IRQ7, the initialization sequences, every OCW2 form, poll and special mask mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/harness.h"
#include "pc/machine.h"

using namespace harness;

namespace {

std::vector<int> g_vectors;

template <int N> void log_vector(pc_regs &) { g_vectors.push_back(N); }

uint8_t read_isr() {
    pc_out(pc::PIC_COMMAND, pc::PIC_OCW3_READ_ISR);
    uint8_t v = pc_in(pc::PIC_COMMAND);
    pc_out(pc::PIC_COMMAND, pc::PIC_OCW3_READ_IRR);
    return v;
}

// A PIC on its own, with lines raised and commands written as a driver would.
struct Chip {
    pc::Pic pic;
    Chip() { pic.reset(); }
    void cmd(uint8_t v) { pic.io_write(pc::PIC_COMMAND, v); }
    void data(uint8_t v) { pic.io_write(pc::PIC_DATA, v); }
    // A device raises its line and the CPU takes the interrupt; the line goes low again.
    uint8_t serve(int irq) {
        pic.set_level(irq, 0, true);
        uint8_t v = pic.acknowledge();
        pic.set_level(irq, 0, false);
        return v;
    }
    // Requests on the given levels; the vectors the CPU takes, in order, ending each at once.
    std::vector<int> take_all(std::initializer_list<int> irqs) {
        for (int irq : irqs) pic.set_level(irq, 1, true);
        std::vector<int> order;
        while (pic.int_output()) {
            order.push_back(pic.acknowledge());
            cmd(pc::PIC_SPECIFIC_EOI | uint8_t(order.back() & 7));
        }
        for (int irq : irqs) pic.set_level(irq, 1, false);
        return order;
    }
};

} // namespace

TEST(Pic8259, ARequestWhoseLineFallsBeforeTheAcknowledgeArrivesAsSpuriousIrq7) {
    // COM2 on IRQ3 asks for a transmitter-empty interrupt while the CPU has interrupts off; the
    // driver then reads IIR, which takes the request back before the CPU could answer.
    pc::Machine m;
    g_vectors.clear();
    m.set_vector(0x0B, log_vector<0x0B>);
    m.set_vector(0x0F, log_vector<0x0F>);
    uint16_t com2 = pc::COM_PORTS[1].base;
    pc_out(pc::PIC_DATA, uint8_t(pc_in(pc::PIC_DATA) & ~0x08));
    pc_cli();
    pc_out(uint16_t(com2 + pc::UART_MCR), pc::MCR_OUT2);
    pc_out(uint16_t(com2 + pc::UART_IER), pc::IER_ETBEI);
    EXPECT_EQ(pc_in(pc::PIC_COMMAND) & 0x08, 0x08) << "IRR latched the rising edge";
    EXPECT_EQ(pc_in(uint16_t(com2 + pc::UART_IIR)) & pc::IIR_ID_MASK, pc::IIR_THRI);
    EXPECT_EQ(pc_in(pc::PIC_COMMAND) & 0x08, 0x00) << "the line fell: the request is gone";
    pc_sti();
    EXPECT_EQ(g_vectors, std::vector<int>{0x0F}) << "the CPU still answers INT, and gets IR7's vector";
    EXPECT_EQ(read_isr(), 0x00) << "a spurious IRQ7 sets no ISR bit";

    // The same request left standing is delivered on its own vector and put in service.
    g_vectors.clear();
    pc_cli();
    pc_out(uint16_t(com2 + pc::UART_IER), 0);
    pc_out(uint16_t(com2 + pc::UART_IER), pc::IER_ETBEI);
    pc_sti();
    EXPECT_EQ(g_vectors, std::vector<int>{0x0B});
    EXPECT_EQ(read_isr(), 0x08);
    pc_out(pc::PIC_COMMAND, pc::PIC_EOI);
    pc_out(uint16_t(com2 + pc::UART_MCR), 0);
}

TEST(Pic8259, TheTimerPulseIsMissedWhenInterruptsStayOffPastItsHighHalf) {
    pc::Machine m;
    g_vectors.clear();
    m.set_vector(0x0F, log_vector<0x0F>);
    pc::Time period = pc::Timer::tick_time(1);
    pc_cli();
    pc_delay(unsigned((period + period / 4) / pc::NS_PER_MS)); // past the first rise, OUT0 still high
    EXPECT_EQ(pc_in(pc::PIC_COMMAND) & 0x01, 0x01);
    pc_delay(unsigned((period / 2) / pc::NS_PER_MS)); // OUT0 low again
    EXPECT_EQ(pc_in(pc::PIC_COMMAND) & 0x01, 0x00);
    pc_sti();
    EXPECT_EQ(m.keyboard.tick_count, 0u) << "the tick was lost";
    EXPECT_EQ(g_vectors, std::vector<int>{0x0F});
    EXPECT_EQ(read_isr(), 0x00);
}

TEST(Pic8259, InitializationSequencesTakeIcw3AndIcw4OnlyWhenIcw1AsksForThem) {
    struct Case {
        const char *name;
        std::vector<uint8_t> icws; // ICW1, then what goes to port 21h
    };
    const Case cases[] = {
        {"PC/XT BIOS: single, ICW4", {0x13, 0x08, 0x09}},
        {"cascade, ICW3 and ICW4", {0x11, 0x50, 0x04, 0x01}},
        {"single, no ICW4", {0x12, 0x70}},
        {"cascade, no ICW4", {0x10, 0x28, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        chip.data(0xB8);
        chip.pic.set_level(5, 0, true);
        chip.cmd(pc::PIC_OCW3_READ_ISR);
        chip.cmd(pc::PIC_SET_PRIORITY | 3);
        chip.cmd(c.icws[0]);
        EXPECT_EQ(chip.pic.io_read(pc::PIC_DATA), 0x00) << "ICW1 clears the mask";
        for (size_t i = 1; i < c.icws.size(); ++i) chip.data(c.icws[i]);
        chip.data(0xA5); // the first OCW1 after the sequence
        EXPECT_EQ(chip.pic.io_read(pc::PIC_DATA), 0xA5);
        chip.data(0x00);
        EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), 0x00) << "read select back on IRR; no request without a new edge";
        uint8_t base = c.icws[1] & 0xF8;
        EXPECT_EQ(chip.serve(4), base + 4) << "the vector is ICW2's base plus the level";
        EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), 0x00);
        chip.cmd(pc::PIC_EOI);
        EXPECT_EQ(chip.take_all({7, 0}), (std::vector<int>{base + 0, base + 7})) << "IR0 highest again";
        EXPECT_EQ(chip.pic.acknowledge(), base + 7) << "the spurious vector moves with the base";
    }
}

TEST(Pic8259, Ocw2FormsEndAndRotateAsDecodedFromTheirBits) {
    struct Case {
        const char *name;
        uint8_t command;
        uint8_t isr_after;           // from IRQ1 and IRQ4 in service (ISR 12h)
        std::vector<int> then_order; // requests on IR0 and IR5 afterwards, with nothing in service
    };
    const Case cases[] = {
        {"20h non-specific EOI", 0x20, 0x10, {0, 5}},
        {"64h specific EOI of IR4", 0x64, 0x02, {0, 5}},
        {"A0h rotate on non-specific EOI: IR1 ends and becomes lowest", 0xA0, 0x10, {5, 0}},
        {"E4h rotate on specific EOI: IR4 ends and becomes lowest", 0xE4, 0x02, {5, 0}},
        {"C5h set priority: IR5 lowest", 0xC5, 0x12, {0, 5}},
        {"C3h set priority: IR3 lowest", 0xC3, 0x12, {5, 0}},
        {"40h no operation", 0x40, 0x12, {0, 5}},
        {"80h set rotate in automatic EOI mode: ends nothing", 0x80, 0x12, {0, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        chip.data(0x00);
        EXPECT_EQ(chip.serve(4), 0x0C);
        EXPECT_EQ(chip.serve(1), 0x09) << "IR1 nests inside IR4";
        chip.cmd(c.command);
        chip.cmd(pc::PIC_OCW3_READ_ISR);
        EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), c.isr_after);
        chip.cmd(pc::PIC_SPECIFIC_EOI | 1);
        chip.cmd(pc::PIC_SPECIFIC_EOI | 4);
        std::vector<int> order;
        for (int v : chip.take_all({0, 5})) order.push_back(v - 8);
        EXPECT_EQ(order, c.then_order);
    }
}

TEST(Pic8259, RotationMakesEveryLevelTakeItsTurn) {
    // With rotate on non-specific EOI, three devices that keep asking are served round robin.
    Chip chip;
    chip.data(0x00);
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) {
        for (int irq : {3, 4, 5}) chip.pic.set_level(irq, 0, true);
        order.push_back(chip.pic.acknowledge() - 8);
        for (int irq : {3, 4, 5}) chip.pic.set_level(irq, 0, false);
        chip.cmd(pc::PIC_ROTATE_EOI);
    }
    EXPECT_EQ(order, (std::vector<int>{3, 4, 5, 3, 4, 5}));
}

TEST(Pic8259, AutomaticEoiSetsNoIsrBitAndCanRotate) {
    Chip chip;
    chip.cmd(0x13);
    chip.data(0x08);
    chip.data(pc::ICW4_8086 | pc::ICW4_AEOI);
    chip.cmd(pc::PIC_SET_ROTATE_AEOI);
    EXPECT_EQ(chip.serve(2), 0x0A);
    chip.cmd(pc::PIC_OCW3_READ_ISR);
    EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), 0x00);
    std::vector<int> order;
    for (int v : chip.take_all({1, 3})) order.push_back(v - 8);
    EXPECT_EQ(order, (std::vector<int>{3, 1})) << "IR2 became the lowest, so IR3 comes first";
}

TEST(Pic8259, PollModeReadsTheLevelAndActsAsTheAcknowledge) {
    Chip chip;
    chip.data(0x20); // IR5 masked
    chip.pic.set_level(5, 0, true);
    chip.pic.set_level(6, 0, true);
    chip.cmd(pc::PIC_OCW3 | pc::OCW3_POLL);
    EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), 0x86);
    EXPECT_FALSE(chip.pic.int_output()) << "the poll was the acknowledge";
    chip.cmd(pc::PIC_OCW3_READ_ISR);
    EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), 0x40);
    chip.cmd(pc::PIC_OCW3 | pc::OCW3_POLL);
    EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), 0x00) << "nothing unmasked left to serve";
    EXPECT_EQ(chip.pic.io_read(pc::PIC_COMMAND), 0x40) << "one read per poll command";
}

TEST(Pic8259, SpecialMaskModeLetsLowerLevelsInWhileTheMaskedOneIsInService) {
    Chip chip;
    chip.data(0x00);
    EXPECT_EQ(chip.serve(3), 0x0B);
    chip.pic.set_level(6, 0, true);
    EXPECT_FALSE(chip.pic.int_output()) << "fully nested: IR6 waits for IR3";
    chip.data(0x08);
    chip.cmd(pc::PIC_OCW3 | pc::OCW3_ESMM | pc::OCW3_SMM);
    EXPECT_EQ(chip.pic.acknowledge(), 0x0E);
    chip.cmd(pc::PIC_SPECIFIC_EOI | 6);
    chip.cmd(pc::PIC_OCW3 | pc::OCW3_ESMM);
    chip.pic.set_level(6, 0, false);
    chip.pic.set_level(6, 0, true);
    EXPECT_FALSE(chip.pic.int_output()) << "special mask mode off: IR3 holds IR6 back again";
}

TEST(Pic8259, TheRomMasksAndEndsAnIrqWithNoHandlerButLeavesASpuriousIrq7Alone) {
    pc::Machine m;
    pc_out(pc::PIC_DATA, uint8_t(pc_in(pc::PIC_DATA) & ~0xA8)); // IRQ3, IRQ5 and IRQ7 unmasked
    m.pic.set_level(5, 0, true);                                // a card on IRQ5 nobody serves
    pc_sti();                                                   // the CPU takes it
    EXPECT_EQ(pc_in(pc::PIC_DATA) & 0xA8, 0x20) << "IRQ5 masked by the ROM";
    EXPECT_EQ(read_isr(), 0x00) << "and ended";
    m.pic.set_level(5, 0, false);

    pc_cli();
    m.pic.set_level(3, 0, true);
    m.pic.set_level(3, 0, false);
    pc_sti(); // a spurious IRQ7 reaches the ROM
    EXPECT_EQ(pc_in(pc::PIC_DATA) & 0xA8, 0x20) << "IRQ7 stays unmasked";
    EXPECT_EQ(read_isr(), 0x00);
}
