/*
 * Copies one message into a GLib byte array once, then parses that array afresh on every decode.
 * Each parse walks the tree and adds leaf counts and decoded sizes to one result passed through
 * the callback's user pointer. The array outlives all decodes and is released only with its
 * holder.
 */
#include "mime_gmime_reference.h"

#include <gmime/gmime.h>

namespace netloom_bench {

namespace {

void InitGMime() {
  // A function-local static runs its initialiser once, so later inputs skip it.
  static const bool initialised = [] {
    g_mime_init();
    return true;
  }();
  (void)initialised;
}

void DecodeLeaf(GMimeObject*, GMimeObject* Part, gpointer Data) {
  // The walk also visits multipart containers, which hold no content of their own.
  if (!GMIME_IS_PART(Part)) return;
  auto& decoded = *static_cast<TDecoded*>(Data);
  // Counted before the content check, so a leaf without content adds a part but no bytes.
  ++decoded.Parts;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(Part));
  if (content == nullptr) return;
  GMimeStream* out = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, out);
  decoded.Bytes += g_mime_stream_length(out);
  g_object_unref(out);
}

} // namespace

struct TGMimeInput::TArray {
  GByteArray* Bytes = nullptr;
};

TGMimeInput::TGMimeInput(const char* Data, size_t Size) : FArray(std::make_unique<TArray>()) {
  InitGMime();
  FArray->Bytes = g_byte_array_sized_new(static_cast<guint>(Size));
  g_byte_array_append(FArray->Bytes, reinterpret_cast<const guint8*>(Data),
                      static_cast<guint>(Size));
}

TGMimeInput::~TGMimeInput() {
  g_byte_array_unref(FArray->Bytes);
}

TDecoded TGMimeInput::DecodeAndWalk() const {
  TDecoded decoded;
  // The stream reads the array in place and leaves it to us.
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(FArray->Bytes);
  // Without this, freeing the stream would free the array that the next decode and the destructor
  // still use.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference, so the stream lives until the parser goes.
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  // Parts stays 0 here, which callers take as nothing decoded.
  if (message == nullptr) return decoded;
  g_mime_message_foreach(message, DecodeLeaf, &decoded);
  g_object_unref(message);
  return decoded;
}

} // namespace netloom_bench
