/*
 * Prints one run as aligned text tables, then the goals, the notes and the elapsed time. Loads and
 * saves share printFigures, which walks a list of columns twice for each line: once for the
 * figures and once for the filter's ratio to the others. Headings and data rows go through the
 * same line builder, so their widths can't drift apart. Sections without rows are left out.
 */
#include <cstdio>
#include <string>

#include "bench/report.h"

namespace {

// A negative value stands for a figure that was not measured and shows as a dash.
std::string figure(double v) {
    if (v < 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", v);
    return b;
}

// A dash comes out when either side is unmeasured, and also when b is zero, so nothing is divided
// by zero. With a = 3000 and b = 1500 the text is "2.00", twice as fast.
std::string ratio(double a, double b) {
    if (a < 0 || b <= 0) return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", a / b);
    return t;
}

// Decimal megabytes, as the heading says: 1,572,864 bytes print as 1.6.
std::string megabytes(uint64_t bytes) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(bytes) / 1e6);
    return b;
}

// A Pillow figure of a file it mapped into memory, marked.
template <typename Row>
std::string marked(const Row&, const FigureColumn<Row>&, std::string text) {
    // Rows other than LoadRow end here unmarked. For a LoadRow the plain overload below is the
    // better match and wins over this template.
    return text;
}
std::string marked(const LoadRow& row, const FigureColumn<LoadRow>& column, std::string text) {
    // The column is recognised by its member pointer, so changing its heading or place in the list
    // doesn't lose the mark.
    return column.figure == &LoadRow::pillow && row.pillowMapped ? text + "*" : text;
}

// One table of loads or saves: the file, its sizes, the figures, and the
// filter's figure over each of the others.
template <typename Row>
void printFigures(const std::vector<Row>& rows, const std::vector<FigureColumn<Row>>& columns) {
    // Builds one line from two callbacks, one that gives the text of a figure column and one that
    // gives that of a ratio column. b holds one cell at a time, and snprintf cuts off what doesn't
    // fit.
    auto line = [&](const std::string& file, const std::string& pix, const std::string& bytes,
                    auto cell, auto ratioCell) {
        std::string s;
        char b[64];
        std::snprintf(b, sizeof b, "%-16s %8s %8s |", file.c_str(), pix.c_str(), bytes.c_str());
        s += b;
        for (const FigureColumn<Row>& c : columns) {
            std::snprintf(b, sizeof b, " %7s", cell(c).c_str());
            s += b;
        }
        s += " |";
        bool first = true;
        for (const FigureColumn<Row>& c : columns) {
            // The filter's own column has no ratio to itself. This check also keeps the heading
            // callback below from making a std::string out of a null pointer.
            if (c.ratioHeading == nullptr) continue;
            std::snprintf(b, sizeof b, first ? " %6s" : " %6s", ratioCell(c).c_str());
            s += b;
            first = false;
        }
        std::printf("%s\n", s.c_str());
    };
    line("file", "pixMB", "fileMB", [](const FigureColumn<Row>& c) { return std::string(c.heading); },
         [](const FigureColumn<Row>& c) { return std::string(c.ratioHeading); });
    for (const Row& r : rows)
        line(r.file, megabytes(r.pixelBytes), megabytes(r.fileBytes),
             [&](const FigureColumn<Row>& c) { return marked(r, c, figure(r.*c.figure)); },
             [&](const FigureColumn<Row>& c) {
                 // Relies on the filter being the first entry of the column list. The ratio to a
                 // mapped Pillow load gets the star too, since it rests on the same figure.
                 return marked(r, c, ratio(r.*columns[0].figure, r.*c.figure));
             });
}

}  // namespace

void printTables(const Report& report) {
    const Options& o = report.options;
    const Results& r = report.results;
    const Machine m = machine();
    std::printf("tgabench: %ux%u, median of %d, MB/s of decoded pixel bytes (1 MB = 10^6 bytes)\n",
                o.width, o.height, o.reps);
    std::printf("machine: %s, %ld CPUs, %s; %s, %s, 32-bit\n", m.cpu.c_str(), m.cpus,
                m.kernel.c_str(), m.compiler.c_str(), m.build.c_str());
    std::printf("files in %s; fltLoad bufferSize %u, read() in pieces of %u bytes; Pillow %s\n",
                o.dir.c_str(), o.bufferSize, o.bufferSize,
                r.pillowVersion.empty() ? "not run" : r.pillowVersion.c_str());

    if (!r.loads.empty()) {
        std::printf("\nLoads (fltLoad through the kernel stand-in, stbi_load, Pillow open+load;\n"
                    "limits: read() of the file; rd+cpy, for plain files, read() of each piece\n"
                    "and its copy into a row buffer; memcpy of the pixel bytes)\n");
        printFigures(r.loads, loadFigures());
        for (const LoadRow& l : r.loads)
            if (l.pillowMapped) {
                // One footnote explains every star in the table, so the search ends at the first
                // mapped row.
                std::printf("(* Pillow maps a plain 8-bit file into memory and reads no pixel in\n"
                            "   load(); the figure is the open and the mapping alone)\n");
                break;
            }
    }
    if (!r.saves.empty()) {
        std::printf("\nSaves (fltSave through the kernel stand-in, stbi_write_tga, Pillow save;\n"
                    "limits: write() of the saved file's bytes in row-sized pieces, memcpy)\n");
        printFigures(r.saves, saveFigures());
        std::printf("(stb writes mapped8 as 8-bit grey and hicolor16 as 16-bit grey+alpha;\n"
                    " Pillow writes hicolor16 as LA: the same pixel bytes, its nearest TGA form)\n");
    }
    if (!r.memory.empty()) {
        std::printf("\nMemory that one load adds (filter: most bytes live in hostAlloc blocks;\n"
                    "stb: most bytes live in its allocations; RSS: high-water mark above the start)\n");
        std::printf("%-28s %9s | %12s %12s | %14s %14s\n", "file", "fileMB", "filter", "filter RSS",
                    "stb", "stb RSS");
        for (const MemoryRow& m : r.memory) {
            // Signed, so that the -1 of a memory reading that failed shows as a dash rather than a
            // huge number.
            auto bytes = [](int64_t b) {
                if (b < 0) return std::string("-");
                char t[32];
                std::snprintf(t, sizeof t, "%lld B", static_cast<long long>(b));
                return std::string(t);
            };
            std::printf("%-28s %9s | %12s %12s | %14s %14s\n", m.file.c_str(),
                        megabytes(m.fileBytes).c_str(), bytes(m.filterHostPeak).c_str(),
                        bytes(m.filterRss).c_str(),
                        o.peers ? bytes(m.stbPeak).c_str() : "-",
                        o.peers ? bytes(m.stbRss).c_str() : "-");
        }
    }

    // Ratio goals come ready-made in the report, while the memory goal is judged further down from
    // the memory rows. Either kind of row is enough to bring the heading.
    const std::vector<Goal>& g = report.goals;
    if (!g.empty() || !r.memory.empty())
        std::printf(o.quick ? "\nGoals (a quick run's tiny images say nothing about them)\n"
                            : "\nGoals\n");
    // The ratio is rounded for print but met is not derived from it, so a figure just under its
    // goal can look equal to it and still say NOT MET.
    for (const Goal& x : g)
        std::printf("  %-28s %-16s %6.2f  (goal %.2f)  %s\n", x.what.c_str(), x.file.c_str(),
                    x.ratio, x.target, x.met ? "met" : "NOT MET");
    for (const MemoryRow& m : r.memory)
        if (m.width == 16000 && m.height == 16000)
            std::printf("  %-28s %-16s %6.2f MB (goal < 2 MB)  %s\n", "load memory added",
                        m.file.c_str(), static_cast<double>(m.filterHostPeak) / 1e6,
                        m.filterHostPeak < 2000000 ? "met" : "NOT MET");
    for (const std::string& n : r.notes) std::printf("note: %s\n", n.c_str());
    std::printf("\nran in %.1f s\n", report.elapsed);
}
