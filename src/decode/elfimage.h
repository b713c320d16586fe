#pragma once

#include "decodedaddress.h"

#include <QHash>
#include <QList>
#include <QString>

#include <elfutils/libdw.h>
#include <memory>
#include <optional>

struct Dwfl;
struct Dwfl_Module;

// One ELF file opened with libdw: its executable sections and the lookup of an address in its
// symbols, line table and inline scopes. Not for use on two threads at once.
class ElfImage
{
public:
    ~ElfImage();
    ElfImage(const ElfImage &) = delete;
    ElfImage &operator=(const ElfImage &) = delete;

    // The image, or null with the reason in *error ("firmware.elf: not an ELF file").
    static std::unique_ptr<ElfImage> open(const QString &path, QString *error);

    // Whether the address lies in a section that holds code (SHF_EXECINSTR).
    bool isCode(quint64 address) const;
    // The decoding of an address in the code; nothing outside it.
    std::optional<DecodedAddress> lookup(quint64 address);
    bool hasDebugInfo() const { return debugInfo; }

    // Where a function's code lies (one of its ranges) and the offset of its DIE.
    struct FunctionRange
    {
        quint64 start;
        quint64 end;
        quint64 die;
    };

private:
    struct Range
    {
        quint64 start;
        quint64 end;
    };

    struct Function
    {
        quint64 start;
        quint64 size;
        // Index into the module's symbol table; its name is read when it is asked for.
        int symbol;
        bool global;
    };

    ElfImage() = default;
    void readFunctions();
    // The function symbol that holds the address: the one that starts last at or before it,
    // sized ones before sizeless ones, global before local where several start there.
    const Function *functionAt(quint64 address) const;
    // The functions of a compile unit by address, indexed at its first use.
    const QList<FunctionRange> &functionsOf(Dwarf_Die *cu);
    // The scopes that hold the address (DWARF's own), innermost first, up to the function.
    QList<Dwarf_Die> scopesAt(Dwarf_Die *cu, Dwarf_Addr pc);

    Dwfl *dwfl = nullptr;
    Dwfl_Module *module = nullptr;
    Dwarf *dwarf = nullptr;
    QList<Range> code;
    QList<Function> functions;
    QHash<quint64, QList<FunctionRange>> functionIndex;
    // On Arm the lowest bit of a code address says Thumb state, not where the code is.
    bool thumbBit = false;
    bool debugInfo = false;
};
