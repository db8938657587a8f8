#pragma once
// The registers behind a camera's AcquisitionStart and AcquisitionStop commands, as its GenICam
// description defines them. The library starts and stops a stream by executing them and writes
// nothing where the description has none.
//
// Understood: a Command whose value (pValue) is an IntReg, a MaskedIntReg or a StructEntry of a
// StructReg, directly or through Integer nodes that forward their pValue; addresses as sums of
// Address elements and pAddress nodes with constant values; CommandValue or a pCommandValue with a
// constant value. A command built any other way counts as absent.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kovon::Tessa {

struct RegisterCommand {
    bool present = false;
    uint64_t address = 0;
    uint32_t length = 4;  // bytes, 1 to 8
    bool bigEndian = false;
    // The bits the command's value occupies, counted from the register's least significant bit;
    // a whole register has lsb 0 and msb length * 8 - 1.
    uint32_t lsb = 0;
    uint32_t msb = 31;
    uint64_t value = 0;

    bool WholeRegister() const { return lsb == 0 && msb == length * 8 - 1; }
};

struct AcquisitionCommands {
    RegisterCommand start;
    RegisterCommand stop;
};

// False when the text is not a register description; commands it lacks stay absent.
bool ParseAcquisitionCommands(const uint8_t* xml, size_t size, AcquisitionCommands& out);

// The bytes a command writes. For a masked command, `current` holds the register as read and only
// the command's bits change; for a whole register it is not used.
std::vector<uint8_t> EncodeCommandWrite(const RegisterCommand& command, const std::vector<uint8_t>& current);

}  // namespace Kovon::Tessa
