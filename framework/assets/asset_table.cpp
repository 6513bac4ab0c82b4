/*
 * Finds a page file in the compiled-in perfect-hash table and decompresses its Brotli stream anew
 * on every call. find_asset passes the key to perfect_hash::find, which also checks the
 * candidate's whole key, then hands the stored bytes to decompress. A missing key, a cut-short
 * stream, bytes after the stream's end or a malformed stream all give no value; a failed
 * allocation aborts the process.
 */
#include "framework/assets/asset_table.h"

#include <cstdlib>
#include <memory>

#include <brotli/decode.h>

#include "framework/assets/perfect_hash.h"

namespace lb::fw {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Brotli's allocation error codes are negative and contiguous, so a code inside this closed range
// means memory ran out rather than the stream being malformed.
bool is_allocation_failure(BrotliDecoderErrorCode code) {
    return code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
           code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
}

// noexcept: running out of memory here ends the process at once rather than
// unwinding into whatever C callback asked for the file.
std::optional<Bytes> decompress(std::span<const std::uint8_t> stream) noexcept {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    // Creation fails only when allocation fails, so this ends the process as the noexcept note
    // requires.
    if (!state) std::abort();

    Bytes out;
    // Only a first guess at the size; the vector grows as output chunks arrive.
    out.reserve(stream.size());
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        // Zero output space with null output pointers keeps the decoded bytes inside the decoder,
        // where the inner loop takes them.
        std::size_t available_out = 0;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        while (BrotliDecoderHasMoreOutput(state.get())) {
            std::size_t size = 0;
            const std::uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &size);
            out.insert(out.end(), chunk, chunk + size);
        }
        switch (result) {
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // The chunks were just drained, so decoding resumes from where it stopped.
            continue;
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Exactly one stream: bytes after its end mean the entry is damaged.
            if (available_in != 0) return std::nullopt;
            return out;
        // All input was given at once, so asking for more means the stream was truncated.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // cut short
            return std::nullopt;
        case BROTLI_DECODER_RESULT_ERROR:
            if (is_allocation_failure(BrotliDecoderGetErrorCode(state.get()))) std::abort();
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<Bytes> Assets::find_asset(std::string_view key) const {
    const AssetEntry* entry = perfect_hash::find(table_.files, key);
    if (!entry) return std::nullopt;
    return decompress(entry->compressed);
}

}  // namespace lb::fw
