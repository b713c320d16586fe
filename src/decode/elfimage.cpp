/*
 * Opens an ELF file through libdwfl and resolves code addresses to symbols, source lines and
 * inlined calls. open() copies the file into memory, hands the copy to libdwfl, and collects the
 * executable sections and function symbols, sorted for binary search. lookup() refuses addresses
 * outside those sections, then asks the symbols, the line table and the DWARF scopes in turn and
 * builds the frames from the innermost outwards. The function ranges of a compile unit are indexed
 * when first needed and kept, so a lookup changes the object.
 */
#include "elfimage.h"

#include <QFileInfo>

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Only the file's own debug information counts: no search for separate debug files, which
// could reach out to a debuginfod server.
int noSeparateDebugInfo(Dwfl_Module *,
                        void **,
                        const char *,
                        Dwarf_Addr,
                        const char *,
                        const char *,
                        GElf_Word,
                        char **)
{
    return -1;
}

// The file is handed over open: nothing else is looked for.
int noOtherFile(Dwfl_Module *, void **, const char *, Dwarf_Addr, char **, Elf **)
{
    return -1;
}

// libdwfl keeps a pointer to this table, so it has to outlive every session begun with it.
const Dwfl_Callbacks callbacks = {
        .find_elf = noOtherFile,
        .find_debuginfo = noSeparateDebugInfo,
        .section_address = dwfl_offline_section_address,
        .debuginfo_path = nullptr,
};

QString demangled(const char *name)
{
    if (!name)
        return QString();
    // The prefix is checked because __cxa_demangle also accepts bare type codes: a C function
    // called "i" would come back as "int". A name that fails to demangle is returned as it stands.
    if (name[0] == '_' && name[1] == 'Z') {
        int status = 0;
        char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        if (status == 0 && plain) {
            QString text = QString::fromUtf8(plain);
            std::free(plain);
            return text;
        }
        std::free(plain);
    }
    return QString::fromUtf8(name);
}

bool isFunction(Dwarf_Die *die)
{
    const int tag = dwarf_tag(die);
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

// The function's name as the source spells it, a C++ one from its linkage name, demangled.
QString functionName(Dwarf_Die *die)
{
    Dwarf_Attribute attribute;
    // dwarf_attr_integrate follows the links to the abstract origin and the specification, so an
    // inlined copy or an out-of-class definition finds the name recorded at its declaration.
    for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (const char *linkage = dwarf_formstring(dwarf_attr_integrate(die, name, &attribute)))
            return demangled(linkage);
    }
    const char *plain = dwarf_diename(die);
    return plain ? QString::fromUtf8(plain) : QStringLiteral("??");
}

int unsignedAttribute(Dwarf_Die *die, int name)
{
    Dwarf_Attribute attribute;
    Dwarf_Word value = 0;
    // A missing attribute ends here as well: dwarf_attr gives null and dwarf_formudata reports
    // failure for it. Callers must expect -1.
    if (dwarf_formudata(dwarf_attr(die, name, &attribute), &value) != 0)
        return -1;
    return int(value);
}

bool isScope(int tag)
{
    return tag == DW_TAG_lexical_block || tag == DW_TAG_inlined_subroutine
           || tag == DW_TAG_try_block || tag == DW_TAG_catch_block;
}

// Appends the scopes under the parent that hold the address, outermost first; a lexical block
// without an address range of its own is looked into.
bool descend(Dwarf_Die *parent, Dwarf_Addr pc, QList<Dwarf_Die> &chain)
{
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0)
        return false;
    do {
        const int tag = dwarf_tag(&child);
        if (!isScope(tag))
            continue;
        if (dwarf_hasattr(&child, DW_AT_low_pc) || dwarf_hasattr(&child, DW_AT_ranges)) {
            // dwarf_haspc returns -1 on an error, hence the comparison with 0 instead of a plain
            // truth test.
            if (dwarf_haspc(&child, pc) > 0) {
                chain.append(child);
                descend(&child, pc, chain);
                // True whatever the inner call found: this scope holds the address, and its
                // siblings need no look.
                return true;
            }
        } else if (tag == DW_TAG_lexical_block && descend(&child, pc, chain)) {
            return true;
        }
    } while (dwarf_siblingof(&child, &child) == 0);
    return false;
}

// Appends the address ranges of the functions defined under the parent: namespaces and
// classes are looked into, and functions and their blocks for nested functions, whose code lies
// outside the function they are defined in.
void indexFunctions(Dwarf_Die *parent, QList<ElfImage::FunctionRange> &out, bool inFunction)
{
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0)
        return;
    do {
        const int tag = dwarf_tag(&child);
        if (tag == DW_TAG_subprogram) {
            Dwarf_Addr base = 0;
            Dwarf_Addr start = 0;
            Dwarf_Addr end = 0;
            ptrdiff_t offset = 0;
            // Each call returns the offset to pass to the next one, 0 at the end and a negative
            // value on error. A function split into separate pieces gets one entry per piece, all
            // with the same DIE; a mere declaration has no range and gets none.
            while ((offset = dwarf_ranges(&child, offset, &base, &start, &end)) > 0) {
                if (end > start)
                    out.append({start, end, dwarf_dieoffset(&child)});
            }
            if (dwarf_haschildren(&child))
                indexFunctions(&child, out, true);
        } else if (inFunction
                           ? tag == DW_TAG_lexical_block
                           : tag == DW_TAG_namespace || tag == DW_TAG_module
                                     || tag == DW_TAG_class_type || tag == DW_TAG_structure_type) {
            indexFunctions(&child, out, inFunction);
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// A copy of the file's bytes in memory, as a descriptor; -1 with errno set on failure.
int snapshot(int file)
{
    const int copy = memfd_create("tracewell-elf", MFD_CLOEXEC);
    if (copy < 0)
        return -1;
    while (true) {
        // With a null offset sendfile advances the file's own position, so each pass goes on where
        // the last one stopped. One call may copy less than asked for; only 0 means the end of the
        // file.
        const ssize_t sent = sendfile(copy, file, nullptr, 1 << 30);
        if (sent == 0)
            break;
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // close() may overwrite errno, which the caller turns into the message.
            const int code = errno;
            ::close(copy);
            errno = code;
            return -1;
        }
    }
    return copy;
}

QString reason(const QString &path, const QString &what)
{
    return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), what);
}

} // namespace

ElfImage::~ElfImage()
{
    // Ending the session also releases the module, its DWARF data and the descriptor it took over.
    // The pointer is null when dwfl_begin failed in open().
    if (dwfl)
        dwfl_end(dwfl);
}

std::unique_ptr<ElfImage> ElfImage::open(const QString &path, QString *error)
{
    const QByteArray local = QFile::encodeName(path);
    const int file = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        const int code = errno;
        *error = reason(path,
                        code == ENOENT ? QStringLiteral("no such file")
                                       : QString::fromLocal8Bit(std::strerror(code)));
        return nullptr;
    }
    // libdw maps the file it reads: it reads a copy of its own, which a rebuild that writes over
    // the file in place (and cuts it short) cannot take from under it.
    const int fd = snapshot(file);
    // Taken before close() can change it; it has a meaning only if the snapshot failed.
    const int code = errno;
    ::close(file);
    if (fd < 0) {
        *error = reason(path, QString::fromLocal8Bit(std::strerror(code)));
        return nullptr;
    }
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    // elf_begin also accepts files that are not ELF, so the kind has to be asked for. elf_end
    // leaves the descriptor open for libdwfl to use below.
    Elf *probe = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    const bool isElf = probe && elf_kind(probe) == ELF_K_ELF;
    if (probe)
        elf_end(probe);
    if (!isElf) {
        ::close(fd);
        *error = reason(path, QStringLiteral("not an ELF file"));
        return nullptr;
    }

    // The constructor is private, which rules out make_unique. From here on an early return
    // destroys the image and with it the session.
    std::unique_ptr<ElfImage> image(new ElfImage);
    image->dwfl = dwfl_begin(&callbacks);
    if (!image->dwfl) {
        ::close(fd);
        *error = reason(path, QString::fromUtf8(dwfl_errmsg(-1)));
        return nullptr;
    }
    dwfl_report_begin(image->dwfl);
    // The addresses a dump prints are the link addresses: the file at its own place.
    image->module = dwfl_report_elf(image->dwfl,
                                    QFileInfo(path).fileName().toUtf8().constData(),
                                    local.constData(),
                                    fd,
                                    0,
                                    false);
    dwfl_report_end(image->dwfl, nullptr, nullptr);
    // libdwfl takes over the descriptor only when the report succeeds. On failure it is closed
    // here; the later error returns must not close it, because the session does.
    if (!image->module) {
        ::close(fd);
        *error = reason(path, QString::fromUtf8(dwfl_errmsg(-1)));
        return nullptr;
    }

    GElf_Addr bias = 0;
    // The bias is what has to be added to an address in the file to get the module's address. The
    // section ranges below include it, so they compare directly with the addresses passed to
    // lookup().
    Elf *elf = dwfl_module_getelf(image->module, &bias);
    GElf_Ehdr header;
    if (!elf || !gelf_getehdr(elf, &header)) {
        *error = reason(path, QString::fromUtf8(dwfl_errmsg(-1)));
        return nullptr;
    }
    image->thumbBit = header.e_machine == EM_ARM;
    for (Elf_Scn *section = elf_nextscn(elf, nullptr); section;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(section, &shdr) || shdr.sh_size == 0)
            continue;
        // Both flags are needed: the section must hold instructions and also occupy memory when
        // the program runs.
        if ((shdr.sh_flags & SHF_EXECINSTR) && (shdr.sh_flags & SHF_ALLOC))
            image->code.append({shdr.sh_addr + bias, shdr.sh_addr + bias + shdr.sh_size});
    }
    if (image->code.isEmpty()) {
        *error = reason(path, QStringLiteral("no executable section"));
        return nullptr;
    }
    // isCode() searches by halves and relies on this order.
    std::sort(image->code.begin(), image->code.end(), [](const Range &a, const Range &b) {
        return a.start < b.start;
    });
    image->readFunctions();
    Dwarf_Addr dwarfBias = 0;
    // Null when the file has no debug information. That is no failure: lookup() then still gives
    // symbols, in a single frame.
    image->dwarf = dwfl_module_getdwarf(image->module, &dwarfBias);
    image->debugInfo = image->dwarf != nullptr;
    return image;
}

void ElfImage::readFunctions()
{
    const int count = dwfl_module_getsymtab(module);
    // Entry 0 of an ELF symbol table is the reserved null symbol. A count of -1, for a table that
    // cannot be read, skips the loop and leaves the list empty.
    for (int i = 1; i < count; ++i) {
        GElf_Sym symbol;
        GElf_Addr address = 0;
        GElf_Word section = 0;
        const char *name
                = dwfl_module_getsym_info(module, i, &symbol, &address, &section, nullptr, nullptr);
        const int type = GELF_ST_TYPE(symbol.st_info);
        if (!name || !*name || section == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC))
            continue;
        // The symbol of a Thumb function has an odd value: 0x101 stands for code at 0x100.
        // lookup() clears the same bit, so that both sides agree.
        if (thumbBit)
            address &= ~GElf_Addr(1);
        functions.append({address, symbol.st_size, i, GELF_ST_BIND(symbol.st_info) != STB_LOCAL});
    }
    // By start; where several start at one address the preferred one last.
    std::sort(functions.begin(), functions.end(), [](const Function &a, const Function &b) {
        // Symbols with one start end up as sizeless local, sizeless global, sized local, sized
        // global. functionAt() walks backwards and so meets the sized global one first.
        if (a.start != b.start)
            return a.start < b.start;
        if ((a.size != 0) != (b.size != 0))
            return a.size == 0;
        return !a.global && b.global;
    });
}

const ElfImage::Function *ElfImage::functionAt(quint64 address) const
{
    auto it = std::upper_bound(functions.begin(),
                               functions.end(),
                               address,
                               [](quint64 a, const Function &f) { return a < f.start; });
    // The symbols that start nearest below the address, the preferred one first; a sizeless
    // one reaches up to the next start.
    const quint64 nearest = it == functions.begin() ? 0 : std::prev(it)->start;
    while (it != functions.begin() && std::prev(it)->start == nearest) {
        --it;
        // With a symbol at 0x100 of size 0x20, address 0x11f is a hit and 0x120 is not. Then other
        // symbols at 0x100 are tried, and if none fits the result is null.
        if (it->size == 0 || address < it->start + it->size)
            return &*it;
    }
    return nullptr;
}

const QList<ElfImage::FunctionRange> &ElfImage::functionsOf(Dwarf_Die *cu)
{
    // The offset of the unit's DIE identifies it within the file.
    const quint64 key = dwarf_dieoffset(cu);
    auto known = functionIndex.find(key);
    if (known != functionIndex.end())
        return *known;
    QList<FunctionRange> ranges;
    indexFunctions(cu, ranges, false);
    std::sort(ranges.begin(), ranges.end(), [](const FunctionRange &a, const FunctionRange &b) {
        return a.start < b.start;
    });
    // The reference points into the hash, and indexing another unit may move the entries: use it
    // before the next call of functionsOf().
    return *functionIndex.insert(key, ranges);
}

QList<Dwarf_Die> ElfImage::scopesAt(Dwarf_Die *cu, Dwarf_Addr pc)
{
    // The function from the compile unit's index, then the scopes inside it down to the
    // innermost that holds the address.
    QList<Dwarf_Die> chain;
    const QList<FunctionRange> &ranges = functionsOf(cu);
    auto after = std::upper_bound(ranges.begin(),
                                  ranges.end(),
                                  pc,
                                  [](Dwarf_Addr a, const FunctionRange &r) { return a < r.start; });
    Dwarf_Die function;
    // The range before the first one that starts after pc is the only candidate; its end is
    // exclusive. The DIE is fetched by its offset, as the index holds no DIEs.
    if (after != ranges.begin() && pc < std::prev(after)->end
        && dwarf_offdie(dwarf, std::prev(after)->die, &function)) {
        chain.append(function);
        descend(&function, pc, chain);
        // descend() appends from the outside in, while callers expect the innermost scope first.
        std::reverse(chain.begin(), chain.end());
        return chain;
    }
    // Code the index does not hold (a nested function): the slower search of the whole unit,
    // then the scopes as they nest in the code around the innermost function found.
    Dwarf_Die *pcScopes = nullptr;
    // Returns an array allocated with malloc, innermost scope first, or a count of 0 or less, in
    // which case both the search and the copying are skipped and the chain stays empty.
    const int pcCount = dwarf_getscopes(cu, pc, &pcScopes);
    int first = 0;
    while (first < pcCount && !isFunction(&pcScopes[first]))
        ++first;
    if (first < pcCount) {
        Dwarf_Die *scopes = nullptr;
        const int count = dwarf_getscopes_die(&pcScopes[first], &scopes);
        for (int i = 0; i < count; ++i) {
            // Leaves out the enclosing namespaces, classes and the compile unit, which are no part
            // of a call chain.
            if (isFunction(&scopes[i]) || isScope(dwarf_tag(&scopes[i])))
                chain.append(scopes[i]);
        }
        std::free(scopes);
    }
    std::free(pcScopes);
    return chain;
}

bool ElfImage::isCode(quint64 address) const
{
    auto after = std::upper_bound(code.begin(), code.end(), address, [](quint64 a, const Range &r) {
        return a < r.start;
    });
    // Ends are exclusive, and an address below the first section has no range before it.
    return after != code.begin() && address < std::prev(after)->end;
}

std::optional<DecodedAddress> ElfImage::lookup(quint64 address)
{
    if (!isCode(address))
        return std::nullopt;
    // decoded.address keeps the value as asked for; only the searches use the cleared one. For
    // 0x11b in a Thumb function at 0x100 the offset becomes 0x1a.
    const Dwarf_Addr at = thumbBit ? address & ~quint64(1) : address;

    DecodedAddress decoded;
    decoded.address = address;
    GElf_Sym symbol;
    if (const Function *function = functionAt(at)) {
        GElf_Addr start = 0;
        decoded.symbol = demangled(dwfl_module_getsym_info(
                module, function->symbol, &symbol, &start, nullptr, nullptr, nullptr));
        decoded.offset = at - function->start;
    } else {
        GElf_Off offset = 0;
        // No symbol of the sorted list covers the address, so libdwfl's own search gets a try. If
        // it finds nothing either, the symbol stays empty.
        if (const char *name
            = dwfl_module_addrinfo(module, at, &offset, &symbol, nullptr, nullptr, nullptr)) {
            decoded.symbol = demangled(name);
            decoded.offset = offset;
        }
    }

    DecodedAddress::Frame innermost;
    // The line table gives the place of the innermost frame only. The places of the outer frames
    // come from the call attributes of the inlined scopes below.
    if (Dwfl_Line *line = dwfl_module_getsrc(module, at)) {
        int lineNumber = 0;
        int column = 0;
        if (const char *file
            = dwfl_lineinfo(line, nullptr, &lineNumber, &column, nullptr, nullptr)) {
            innermost.file = QString::fromUtf8(file);
            innermost.line = lineNumber;
            innermost.column = column;
        }
    }

    Dwarf_Addr bias = 0;
    Dwarf_Die *cu = dwfl_module_addrdie(module, at, &bias);
    // DWARF addresses lack the module's bias, so it is taken off before the scopes are searched.
    const QList<Dwarf_Die> scopes = cu ? scopesAt(cu, at - bias) : QList<Dwarf_Die>();
    // Without scopes, as in a file without debug information, one frame carries the symbol's name
    // and whatever place the line table gave.
    if (scopes.isEmpty()) {
        innermost.function = decoded.symbol.isEmpty() ? QStringLiteral("??") : decoded.symbol;
        decoded.frames.append(innermost);
        return decoded;
    }
    const int count = int(scopes.size());
    Dwarf_Files *files = nullptr;
    size_t fileCount = 0;
    if (dwarf_getsrcfiles(cu, &files, &fileCount) != 0)
        files = nullptr;

    Dwarf_Die function = scopes.front();
    innermost.function = functionName(&function);
    decoded.frames.append(innermost);
    // Each inlined scope adds one frame, for the function it was inlined into. For the scopes
    // helper (inlined), block, main, i = 0 finds outer = 2 and appends main at the line of the
    // call; main is not inlined, so the chain ends with two frames.
    for (int i = 0; i < count; ++i) {
        Dwarf_Die scope = scopes[i];
        if (dwarf_tag(&scope) != DW_TAG_inlined_subroutine)
            continue;
        int outer = i + 1;
        while (outer < count && !isFunction(const_cast<Dwarf_Die *>(&scopes[outer])))
            ++outer;
        DecodedAddress::Frame caller;
        Dwarf_Die outerScope = outer < count ? scopes[outer] : Dwarf_Die();
        caller.function = outer < count ? functionName(&outerScope) : QStringLiteral("??");
        const int fileIndex = unsignedAttribute(&scope, DW_AT_call_file);
        // Rejects the -1 of a missing attribute as well as an index past the table; the caller's
        // file then stays empty.
        if (files && fileIndex >= 0 && size_t(fileIndex) < fileCount) {
            if (const char *file = dwarf_filesrc(files, size_t(fileIndex), nullptr, nullptr))
                caller.file = QString::fromUtf8(file);
        }
        // A missing line becomes 0, for which place() shows the file name alone.
        caller.line = std::max(0, unsignedAttribute(&scope, DW_AT_call_line));
        caller.column = std::max(0, unsignedAttribute(&scope, DW_AT_call_column));
        // Marks the frame before the caller, so this has to happen before the append.
        decoded.frames.last().inlined = true;
        decoded.frames.append(caller);
        // The loop's increment then lands on the enclosing function itself, which may be inlined
        // in its turn.
        i = outer - 1;
    }
    return decoded;
}
