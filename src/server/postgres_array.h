#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One-dimensional arrays in PostgreSQL's binary form. Rows then travel as one parameter for
// each column, copied in as they are rather than written out as text for the database to
// parse back.
namespace vexal::server::postgres {

// The element types used here, by their fixed object ids (pg_type.dat).
enum class elementType : std::uint32_t {
  boolean = 16,
  int8 = 20,
  text = 25,
  float8 = 701,
};

// Elements appended in order; the caller keeps to one type for one array.
class arrayElements {
 public:
  // Text, its bytes as they are.
  void addBytes(std::string_view bytes);
  void addBoolean(bool value);
  void addInt8(std::int64_t value);
  void addInt8(const std::optional<std::int64_t>& value);
  void addFloat8(double value);
  void addFloat8(const std::optional<double>& value);
  void addNull();

  // The whole array, its header first, for a parameter sent in binary form.
  std::string array(elementType type) const;

 private:
  void addLength(std::size_t length);

  std::string bytes_;
  std::size_t count_ = 0;
  bool nulls_ = false;
};

}  // namespace vexal::server::postgres
