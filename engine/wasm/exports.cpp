// The engine's wasm surface: the only file that knows it is built for wasm.
// frontend/engine.js copies the input into memory from `alloc`, calls
// `convert` and copies the answer out before the next call replaces it.
// Every export takes its parameters from the table in surface.hpp.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "surface.hpp"
#include "vemra/engine.hpp"

// The wasm parameters of each kind of argument, each with a comma before it.
// clang-format off
#define VEMRA_PARAMETERS_whole(name) , int name
#define VEMRA_PARAMETERS_flag(name) , int name
#define VEMRA_PARAMETERS_code(name) , int name
#define VEMRA_PARAMETERS_number(name) , double name
#define VEMRA_PARAMETERS_pixels(name) , std::uint8_t* name
#define VEMRA_PARAMETERS_cells4(name) , std::uint8_t* name
#define VEMRA_PARAMETERS_cells1(name) , std::uint8_t* name
#define VEMRA_PARAMETERS_colours(name) , const std::uint8_t* name, int name##Count
#define VEMRA_PARAMETERS_indices(name) , const std::int32_t* name, int name##Count
#define VEMRA_PARAMETER(name, kind) VEMRA_PARAMETERS_##kind(name)
// A table's parameter list: all its entries' parameters less the first comma.
#define VEMRA_DROP_FIRST(first, ...) __VA_ARGS__
#define VEMRA_LIST(...) VEMRA_DROP_FIRST(__VA_ARGS__)
#define VEMRA_PARAMETERS(table) VEMRA_LIST(table(VEMRA_PARAMETER))
// clang-format on

namespace {

namespace surface = vemra::surface;

// Each code argument's list of texts, and the engine's reading of a text.
template <class Enum, const auto& list, int unknownCode, Enum (*reading)(std::string_view)>
struct Texts {
  static constexpr auto& names = list;
  static constexpr int unknown = unknownCode;
  static constexpr auto named = reading;
};
constexpr auto textsOf(vemra::Method) {
  return Texts<vemra::Method, surface::methods, surface::unknownMethod, vemra::methodNamed>{};
}
constexpr auto textsOf(vemra::Difficulty) {
  return Texts<vemra::Difficulty, surface::difficulties, surface::unknownDifficulty,
               vemra::difficultyNamed>{};
}
constexpr auto textsOf(vemra::Profile) {
  return Texts<vemra::Profile, surface::profiles, surface::unknownProfile, vemra::profileNamed>{};
}
constexpr auto textsOf(vemra::Dither) {
  return Texts<vemra::Dither, surface::dithers, surface::unknownDither, vemra::ditherNamed>{};
}

// A code is the value of the enum that the engine reads its text as.
template <class Enum>
constexpr bool codesAreTheEnums() {
  using T = decltype(textsOf(Enum{}));
  for (std::size_t k = 0; k < std::size(T::names); ++k)
    if (T::named(T::names[k]) != static_cast<Enum>(k)) return false;
  return T::named("a text in no list") == static_cast<Enum>(T::unknown);
}
static_assert(codesAreTheEnums<vemra::Method>(), "surface.hpp: method codes");
static_assert(codesAreTheEnums<vemra::Difficulty>(), "surface.hpp: difficulty codes");
static_assert(codesAreTheEnums<vemra::Profile>(), "surface.hpp: profile codes");
static_assert(codesAreTheEnums<vemra::Dither>(), "surface.hpp: dither codes");

// A code off the list reads as a text in no list.
template <class Enum>
Enum decoded(int code, Enum) {
  using T = decltype(textsOf(Enum{}));
  const bool listed = code >= 0 && static_cast<std::size_t>(code) < std::size(T::names);
  return static_cast<Enum>(listed ? code : T::unknown);
}

double labResult[3];

// Where the last conversion's grid or error text lies.
struct Reply {
  const std::int16_t* grid;
  std::int32_t cells;
  const char* error;
  std::int32_t errorLength;
};
enum class ReplyField {
#define VEMRA_REPLY_FIELD(name) name,
  VEMRA_CONVERT_REPLY(VEMRA_REPLY_FIELD) count
};
static_assert(sizeof(void*) == 4, "wasm32 only");
#define VEMRA_REPLY_AT(name) \
  static_assert(offsetof(Reply, name) == 4 * std::size_t(ReplyField::name), "surface.hpp: reply");
VEMRA_CONVERT_REPLY(VEMRA_REPLY_AT)
static_assert(sizeof(Reply) == 4 * std::size_t(ReplyField::count), "surface.hpp: reply");

vemra::Converted last;
Reply reply;

// w × h when both sides lie from 1 to `most`, else none; in 64 bits, as
// size_t has 32 here.
std::uint64_t area(int w, int h, int most) {
  return w > 0 && h > 0 && w <= most && h <= most ? std::uint64_t(w) * std::uint64_t(h) : 0;
}

// The count values at `at`, or none when there are none (the engine then
// refuses the sizes itself).
template <class T>
std::span<T> span(T* at, std::uint64_t count) {
  return at && count <= SIZE_MAX / sizeof(T) ? std::span<T>(at, count) : std::span<T>();
}

template <class T>
std::vector<std::remove_const_t<T>> copied(T* from, std::uint64_t count) {
  const auto values = span(from, count);
  return {values.begin(), values.end()};
}

std::vector<vemra::Rgb> colours(const std::uint8_t* rgb, int count) {
  std::vector<vemra::Rgb> out;
  for (int k = 0; k < count; ++k) out.push_back({rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]});
  return out;
}

}  // namespace

// How each kind of argument fills its ConvertInput field.
#define VEMRA_TAKE_whole(name) in.name = name;
#define VEMRA_TAKE_number(name) in.name = name;
#define VEMRA_TAKE_flag(name) in.name = name != 0;
#define VEMRA_TAKE_code(name) in.name = decoded(name, in.name);
#define VEMRA_TAKE_cells4(name) in.name = copied(name, 4 * n);
#define VEMRA_TAKE_cells1(name) in.name = copied(name, n);
#define VEMRA_TAKE_colours(name) in.name = colours(name, name##Count);
#define VEMRA_TAKE_indices(name) in.name = copied(name, name##Count > 0 ? name##Count : 0);
#define VEMRA_TAKE(name, kind) VEMRA_TAKE_##kind(name)

extern "C" {

__attribute__((export_name("alloc"))) void* wasm_alloc(std::size_t bytes) {
  return std::malloc(bytes ? bytes : 1);
}

__attribute__((export_name("release"))) void wasm_release(void* at) { std::free(at); }

__attribute__((export_name("lab"))) double* wasm_lab(VEMRA_PARAMETERS(VEMRA_LAB)) {
  const auto c = vemra::lab(r, g, b);
  std::memcpy(labResult, c.data(), sizeof labResult);
  return labResult;
}

__attribute__((export_name("convert"))) const Reply* wasm_convert(VEMRA_PARAMETERS(VEMRA_CONVERT)) {
  const std::uint64_t n = area(w, h, vemra::maxSide);
  vemra::ConvertInput in;
  VEMRA_CONVERT(VEMRA_TAKE)
  last = vemra::convert(in);
  reply = {last.grid.data(), static_cast<std::int32_t>(last.grid.size()), last.error.data(),
           static_cast<std::int32_t>(last.error.size())};
  return &reply;
}
}

// Source sampling. areaGrid's answer stays in `averaged` until the next call;
// the page copies it out at once.
namespace {
std::vector<std::uint8_t> averaged;
}

extern "C" {

__attribute__((export_name("areaGrid"))) const std::uint8_t* wasm_areaGrid(
    VEMRA_PARAMETERS(VEMRA_AREA_GRID)) {
  const std::uint64_t pixels = area(width, height, vemra::maxPictureSide);
  const std::uint64_t n = area(w, h, vemra::maxSide);
  averaged = vemra::areaGrid(span(data, 4 * pixels), width, height, w, h, span(strokes, n));
  return averaged.data();
}

__attribute__((export_name("sampleStrokes"))) void wasm_sampleStrokes(
    VEMRA_PARAMETERS(VEMRA_SAMPLE_STROKES)) {
  const std::uint64_t n = area(w, h, vemra::maxSide);
  vemra::sampleStrokes(span(out, 4 * n), span(means, 4 * n), span(strokes, n), w, h);
}
}
