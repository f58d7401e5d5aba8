#include "tool/cli/input_head.h"

#include "tool/cli/input_format.h"

#include "host/result.h"
#include "tga/tga_format.h"
#include "tool/formats/declared_size.h"
#include "tool/tga/result_text.h"
#include "tool/tga/tga_file_facts.h"
#include "tool/tga/tga_header_rules.h"

std::string standardInputRefusal(const Options& options, const uint8_t* head, size_t size) {
    const bool encoding = options.command == "encode";
    // Decode takes TGA only, and says so of an image of another kind;
    // convert, not yet told which way it goes, reads any format, its
    // --format naming the output's.
    ImageFormat other;
    if (options.command == "decode" && formatFromBytes(head, size, &other)) return notTgaWords(other);
    const ImageFormat format = encoding                        ? formatToRead(options.format, head, size)
                               : options.command == "convert" ? formatToRead("", head, size)
                                                              : ImageFormat::tga;
    if (format != ImageFormat::tga) {
        uint64_t width = 0, height = 0;
        if (!declaredSize(head, size, format, &width, &height)) return {};
        return tgaSizeRefusal(width, height);
    }
    // Fewer bytes than a header are all there is, and cost nothing to keep.
    if (size < TGA_HEADER_SIZE) return {};
    const TgaFacts facts = tgaHeaderFacts(head, size);
    if (const Refusal refusal = headerRefusal(facts)) {
        // What encode takes as TGA only for want of a signature is more
        // likely an image of some other kind, as with a file.
        if (encoding && options.format.empty()) return notAnImageTheToolReads();
        return refusal.words + " " + quoteResult(refusal.code);
    }
    if (options.command == "info") return {};
    return tgaSizeRefusal(facts.width, facts.height);
}
