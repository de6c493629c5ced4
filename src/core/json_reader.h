#ifndef CORVANE_CORE_JSON_READER_H_
#define CORVANE_CORE_JSON_READER_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json_value.h"
#include "core/result.h"
#include "core/time.h"

// Reading JSON into records. A record is described
// once, by a Decode(ObjectReader&) member that names its keys, and that one
// description serves both modes:
//
//   kLenient (local API requests): unknown keys are ignored.
//   kStrict (model answers, journal payloads): an unknown key at any depth
//     fails with `json: unknown field "x"`.
//
// In both modes keys match case-insensitively (a record's keys must not differ
// from each other only by case), a missing key or a JSON null leaves the field
// as it was, the last of several matching keys wins, and a value of the wrong
// JSON type fails. When several problems exist, the one earliest in the
// document is reported.
//
//   struct Item {
//     std::string name;
//     std::vector<std::string> tags;
//     void Decode(json::ObjectReader& r) { r.Field("name", &name).Field("tags", &tags); }
//   };
//   Item item;
//   Status status = json::DecodeRequest(body, &item);
namespace corvane::json {

enum class DecodeMode { kLenient, kStrict };

// The deepest nesting of objects and arrays any reading accepts. Our own
// documents (payloads, schemas, FHIR resources, model answers) stay below 20;
// a tree much deeper than this could overflow the stack of whatever walks it
// recursively (copies, comparisons, encoding), so deeper text is refused
// before a tree is built, with "json: nesting deeper than 64 levels".
inline constexpr int kMaxNestingDepth = 64;

// The first JSON value of a request body; anything after it is ignored. An
// empty body fails with "EOF". Invalid UTF-8 inside strings reads as U+FFFD.
Result<OrderedJson> ParseFirstValue(std::string_view body);

// The text must be exactly one JSON value, blanks around it allowed.
Result<OrderedJson> ParseDocument(std::string_view text);

// Parses raw's text into a tree that keeps the object keys in their order.
Result<OrderedJson> FromRaw(const RawJson& raw);

class ObjectReader;

template <class T>
concept DecodableRecord = requires(T& record, ObjectReader& reader) {
  record.Decode(reader);
};

class ObjectReader {
 public:
  // Reads the object `value`, which must outlive the reader. A null value
  // reads as an object without keys; any other non-object value fails.
  // `source`, when given, is the JSON text `value` was parsed from; RawJson
  // fields then keep their bytes exactly as written.
  ObjectReader(const OrderedJson& value, DecodeMode mode, std::string_view source = {});

  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  // Scalars. An int64 field takes only integers in range (no fraction or
  // exponent); a double takes any finite number.
  ObjectReader& Field(std::string_view key, std::string* out);
  ObjectReader& Field(std::string_view key, bool* out);
  ObjectReader& Field(std::string_view key, std::int64_t* out);
  ObjectReader& Field(std::string_view key, int* out);
  ObjectReader& Field(std::string_view key, double* out);
  // An RFC 3339 string, read as ParseRFC3339 reads it except that a ","
  // before the fraction is refused; the zone is the text's offset.
  ObjectReader& Field(std::string_view key, Time* out);
  // Any value, kept as its JSON text; null is kept as the text "null".
  ObjectReader& Field(std::string_view key, RawJson* out);
  // Any value, kept as a tree.
  ObjectReader& Field(std::string_view key, OrderedJson* out);

  // Null makes the optional empty.
  template <class T>
  ObjectReader& Field(std::string_view key, std::optional<T>* out) {
    for (std::size_t i : Claim(key)) {
      const OrderedJson& v = member(i);
      if (v.is_null()) {
        out->reset();
        continue;
      }
      T value = out->has_value() ? **out : T{};
      if (Store(i, FieldPath(key), v, MemberSource(i), &value)) *out = std::move(value);
    }
    return *this;
  }

  // A list of scalars; null empties it, a null element reads as T{}.
  template <class T>
  ObjectReader& Field(std::string_view key, std::vector<T>* out) {
    return EachList(key, out, [&](std::size_t i, const OrderedJson& v, std::vector<T>* values) {
      std::vector<std::string_view> sources;
      if constexpr (std::is_same_v<T, RawJson>) sources = ElementSources(i);
      values->reserve(v.size());
      bool ok = true;
      for (std::size_t k = 0; k < v.size(); ++k) {
        T element{};
        if (!v[k].is_null()) {
          const std::string_view source = k < sources.size() ? sources[k] : std::string_view();
          ok = Store(i, IndexPath(key, k), v[k], source, &element) && ok;
        }
        values->push_back(std::move(element));
      }
      return ok;
    });
  }

  // A nested record described by a callback taking an ObjectReader&; null
  // leaves it untouched.
  template <class F>
  requires std::invocable<F&, ObjectReader&> ObjectReader& Object(std::string_view key,
                                                                  F&& decode) {
    for (std::size_t i : Claim(key)) {
      if (member(i).is_null()) continue;
      ObjectReader child(member(i), mode_, MemberSource(i), FieldPath(key));
      decode(child);
      Absorb(i, child.Finish());
    }
    return *this;
  }

  // A nested record with its own Decode.
  template <DecodableRecord T>
  ObjectReader& Object(std::string_view key, T* record) {
    return Object(key, [record](ObjectReader& r) { record->Decode(r); });
  }

  // An optional nested record: null makes it empty, an object fills it
  // (starting from the present value, if any).
  template <DecodableRecord T>
  ObjectReader& Object(std::string_view key, std::optional<T>* record) {
    for (std::size_t i : Claim(key)) {
      if (member(i).is_null()) {
        record->reset();
        continue;
      }
      T value = record->has_value() ? **record : T{};
      ObjectReader child(member(i), mode_, MemberSource(i), FieldPath(key));
      value.Decode(child);
      if (Absorb(i, child.Finish())) *record = std::move(value);
    }
    return *this;
  }

  // A list of records, each element read by decode(ObjectReader&, T&) into a
  // fresh T. Null empties the list; a null element reads as T{}.
  template <class T, class F>
  requires std::invocable<F&, ObjectReader&, T&> ObjectReader& ObjectList(std::string_view key,
                                                                          std::vector<T>* out,
                                                                          F&& decode) {
    return EachList(key, out, [&](std::size_t i, const OrderedJson& v, std::vector<T>* values) {
      const std::vector<std::string_view> sources = ElementSources(i);
      values->resize(v.size());
      bool ok = true;
      for (std::size_t k = 0; k < v.size(); ++k) {
        ObjectReader child(v[k], mode_, k < sources.size() ? sources[k] : std::string_view(),
                           IndexPath(key, k));
        if (!v[k].is_null()) decode(child, (*values)[k]);
        ok = Absorb(i, child.Finish()) && ok;
      }
      return ok;
    });
  }

  template <DecodableRecord T>
  ObjectReader& ObjectList(std::string_view key, std::vector<T>* out) {
    return ObjectList(key, out, [](ObjectReader& r, T& record) { record.Decode(r); });
  }

  // The first failure in document order: a type mismatch anywhere, or in
  // strict mode a key that no Field/Object/ObjectList call claimed. Call it
  // after all fields are declared.
  Status Finish();

 private:
  // Each member named `key`: null empties *out, anything but a list is a
  // type mismatch, and a list is read by read(index, list, &values) into a
  // fresh vector that replaces *out only when every element was read.
  template <class T, class ReadList>
  ObjectReader& EachList(std::string_view key, std::vector<T>* out, ReadList&& read) {
    for (std::size_t i : Claim(key)) {
      const OrderedJson& v = member(i);
      if (v.is_null()) {
        out->clear();
        continue;
      }
      if (!v.is_array()) {
        TypeMismatch(i, FieldPath(key), v, "list");
        continue;
      }
      std::vector<T> values;
      if (read(i, v, &values)) *out = std::move(values);
    }
    return *this;
  }

  ObjectReader(const OrderedJson& value, DecodeMode mode, std::string_view source,
               std::string path);

  template <class T>
  ObjectReader& NullableField(std::string_view key, T* out);

  const OrderedJson& member(std::size_t i) const;
  // Indices of the members matching key, in document order, marked as known.
  std::vector<std::size_t> Claim(std::string_view key);
  std::string_view MemberSource(std::size_t i) const;
  std::vector<std::string_view> ElementSources(std::size_t i) const;
  std::string FieldPath(std::string_view key) const;
  std::string IndexPath(std::string_view key, std::size_t index) const;

  // Converts the non-null v (whose text is `source`, when known) into *out,
  // recording a failure against member i. *out is untouched on failure.
  template <class T>
  bool Store(std::size_t i, const std::string& path, const OrderedJson& v, std::string_view source,
             T* out) {
    return Absorb(i, Convert(v, source, path, out));
  }
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        std::string* out);
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        bool* out);
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        std::int64_t* out);
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        int* out);
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        double* out);
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        Time* out);
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        RawJson* out);
  static Status Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                        OrderedJson* out);

  void TypeMismatch(std::size_t i, const std::string& path, const OrderedJson& v,
                    std::string_view type) {
    Absorb(i, Mismatch(v, MemberSource(i), path, type));
  }
  static Error Mismatch(const OrderedJson& v, std::string_view source, const std::string& path,
                        std::string_view type);
  // Keeps status's error if it is the earliest so far; returns status.ok.
  bool Absorb(std::size_t i, const Status& status);

  const OrderedJson& value_;
  const DecodeMode mode_;
  const std::string_view source_;
  const std::string path_;  // where this object sits: "" at the top, "outer.list[2]" below
  std::vector<std::string> folded_keys_;
  std::vector<bool> claimed_;
  std::vector<std::string_view> member_sources_;  // parallel to the members, when source_ is set
  std::optional<std::pair<std::size_t, Error>> first_error_;
};

// Reads a request body (first value only, lenient) through
// decode(ObjectReader&). A top-level null leaves the record untouched; any
// other non-object fails.
Status DecodeRequest(std::string_view body, const std::function<void(ObjectReader&)>& decode);

// Reads a whole document strictly (model answers, journal payloads).
Status DecodeStrict(std::string_view text, const std::function<void(ObjectReader&)>& decode);

// Reads an already parsed value.
Status DecodeValue(const OrderedJson& value, DecodeMode mode,
                   const std::function<void(ObjectReader&)>& decode);

template <DecodableRecord T>
Status DecodeRequest(std::string_view body, T* record) {
  return DecodeRequest(body, [record](ObjectReader& r) { record->Decode(r); });
}
template <DecodableRecord T>
Status DecodeStrict(std::string_view text, T* record) {
  return DecodeStrict(text, [record](ObjectReader& r) { record->Decode(r); });
}
template <DecodableRecord T>
Status DecodeValue(const OrderedJson& value, DecodeMode mode, T* record) {
  return DecodeValue(value, mode, [record](ObjectReader& r) { record->Decode(r); });
}

}  // namespace corvane::json

#endif  // CORVANE_CORE_JSON_READER_H_
