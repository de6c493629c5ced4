// A HEIF (HEIC) file is whole when its top-level boxes fill it and the data
// of every item its 'iloc' box lists lies inside it: the data usually sits
// in 'mdat' after the metadata, so a copy cut there still has every header.
#include <string>

#include "clinicalimage/convert/image_formats_complete.h"

namespace corvane::clinicalimage::convert {
namespace {

struct Box {
  std::string type;  // printable
  uint64_t contents = 0;
  uint64_t end = 0;
};

// The box starting at `at`, which must end by `limit` (the end of the file
// or of the enclosing box). A size of 0 runs to `limit`.
Result<Box> ReadBox(ImageSource& source, uint64_t at, uint64_t limit) {
  SourceCursor header(source, at, limit, "HEIC ends inside a box header");
  Result<uint64_t> size = header.ReadUint(4);
  if (!size) return size.error();
  Result<std::string_view> type = header.ReadBytes(4);
  if (!type) return type.error();
  Box box;
  box.type = PrintableTag(*type);
  if (*size == 1) {  // a 64-bit size follows
    size = header.ReadUint(8);
    if (!size) return size.error();
  } else if (*size == 0) {
    size = limit - at;
  }
  box.contents = header.position();
  if (*size < box.contents - at) return IncompleteImage("HEIC box " + box.type + " is damaged");
  if (*size > limit - at) return IncompleteImage("HEIC ends inside its " + box.type + " box");
  box.end = at + *size;
  return box;
}

// Checks that every item stored in the file itself (construction method 0;
// 1 and 2 point into 'idat' or another item) lies inside it.
Status CheckItemLocations(ImageSource& source, const Box& iloc) {
  SourceCursor in(source, iloc.contents, iloc.end, "HEIC item locations are cut short");
  Result<uint64_t> version = in.ReadUint(1);
  if (!version) return version.error();
  if (*version > 2) return IncompleteImage("HEIC item locations have an unknown version");
  CORVANE_RETURN_IF_ERROR(in.Skip(3));  // flags
  Result<uint64_t> sizes = in.ReadUint(2);
  if (!sizes) return sizes.error();
  const uint64_t offset_size = (*sizes >> 12) & 0xF;
  const uint64_t length_size = (*sizes >> 8) & 0xF;
  const uint64_t base_offset_size = (*sizes >> 4) & 0xF;
  const uint64_t index_size = *version >= 1 ? (*sizes & 0xF) : 0;
  for (uint64_t field : {offset_size, length_size, base_offset_size, index_size}) {
    if (field != 0 && field != 4 && field != 8) {
      return IncompleteImage("HEIC item locations are damaged");
    }
  }
  Result<uint64_t> item_count = in.ReadUint(*version < 2 ? 2 : 4);
  if (!item_count) return item_count.error();
  const uint64_t file_size = source.size();
  // Every item takes bytes of the box, so a hostile count ends at its end.
  for (uint64_t item = 0; item < *item_count; ++item) {
    CORVANE_RETURN_IF_ERROR(in.Skip(*version < 2 ? 2 : 4));  // item_ID
    uint64_t construction_method = 0;
    if (*version >= 1) {
      Result<uint64_t> method = in.ReadUint(2);  // 12 reserved bits, then the method
      if (!method) return method.error();
      construction_method = *method & 0xF;
    }
    CORVANE_RETURN_IF_ERROR(in.Skip(2));  // data_reference_index
    Result<uint64_t> base_offset = in.ReadUint(base_offset_size);
    if (!base_offset) return base_offset.error();
    Result<uint64_t> extent_count = in.ReadUint(2);
    if (!extent_count) return extent_count.error();
    for (uint64_t extent = 0; extent < *extent_count; ++extent) {
      CORVANE_RETURN_IF_ERROR(in.Skip(index_size));  // extent_index
      Result<uint64_t> offset = in.ReadUint(offset_size);
      if (!offset) return offset.error();
      Result<uint64_t> length = in.ReadUint(length_size);
      if (!length) return length.error();
      if (construction_method != 0) continue;
      // base + offset + length <= file size, each step checked before it is
      // added; a length of 0 means "to the end of the file".
      if (*base_offset > file_size || *offset > file_size - *base_offset ||
          *length > file_size - *base_offset - *offset) {
        return IncompleteImage("HEIC ends before the data of its items");
      }
    }
  }
  return OkStatus();
}

// The 'iloc' inside a 'meta' box (a full box: version and flags before its
// children), checked; false when there is none.
Result<bool> CheckMeta(ImageSource& source, const Box& meta) {
  if (meta.end - meta.contents < 4) return IncompleteImage("HEIC box meta is damaged");
  bool found = false;
  for (uint64_t at = meta.contents + 4; at < meta.end;) {
    Result<Box> child = ReadBox(source, at, meta.end);
    if (!child) return child.error();
    if (child->type == "iloc") {
      CORVANE_RETURN_IF_ERROR(CheckItemLocations(source, *child));
      found = true;
    }
    at = child->end;
  }
  return found;
}

}  // namespace

Status CheckHeifComplete(ImageSource& source) {
  bool has_meta = false;
  bool has_locations = false;
  for (uint64_t at = 0; at < source.size();) {
    Result<Box> box = ReadBox(source, at, source.size());
    if (!box) return box.error();
    if (box->type == "meta") {
      has_meta = true;
      Result<bool> located = CheckMeta(source, *box);
      if (!located) return located.error();
      has_locations = has_locations || *located;
    }
    at = box->end;
  }
  // A copy can stop right after 'ftyp', before any of the image.
  if (!has_meta) return IncompleteImage("HEIC has no meta box");
  if (!has_locations) return IncompleteImage("HEIC has no item locations");
  return OkStatus();
}

}  // namespace corvane::clinicalimage::convert
