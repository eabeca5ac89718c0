#pragma once
// A callable's parameters declared once. One table gives every parameter its name, its kind
// and its converter; the argument parser, the names in messages, the text signature and the
// docstring's first line all come from it, so they cannot disagree.
//
//   static constexpr Parameters parameters{Kind::keyword_only, F32{"fmax_hz"}};
//
// Converters yield plain C++ values (a float, an array, a pointer to another instance's core
// record); a declared callable receives them as one tuple, in declared order.

#include "args.hpp"
// args.hpp must come first: it includes Python.h and the NumPy API.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace velmora {

// ---------------------------------------------------------------------------------------------
// Converters. Each names its parameter, gives the type it yields and converts one argument
// (false with the exception set, carrying the note that names the parameter).

struct F32 {
  const char* name;
  using Value = float;
  bool convert(PyObject* obj, Value& out) const { return to_f32(obj, name, out); }
};

struct F64 {
  const char* name;
  using Value = double;
  bool convert(PyObject* obj, Value& out) const { return to_f64(obj, name, out); }
};

struct I32 {
  const char* name;
  using Value = std::int32_t;
  bool convert(PyObject* obj, Value& out) const { return to_i32(obj, name, out); }
};

// True or False only: other objects, integers and NumPy booleans included, are refused with
// TypeError "'{type}' object is not an instance of 'bool'".
struct Flag {
  const char* name;
  using Value = bool;
  bool convert(PyObject* obj, Value& out) const {
    if (!to_flag(obj, name, out)) return false;
    return true;
  }
};

struct I32List {
  const char* name;
  using Value = std::vector<std::int32_t>;
  bool convert(PyObject* obj, Value& out) const { return to_i32_list(obj, name, out); }
};

template <class T>
constexpr int kNumpyType = -1;
template <>
constexpr int kNumpyType<float> = NPY_FLOAT32;
template <>
constexpr int kNumpyType<double> = NPY_FLOAT64;
template <>
constexpr int kNumpyType<std::uint64_t> = NPY_UINT64;

// An ndarray of exactly `Dims` dimensions whose dtype is equivalent to T; borrowed, never cast.
template <class T, int Dims>
struct Array {
  static_assert(kNumpyType<T> >= 0, "no NumPy dtype for this element type");
  const char* name;
  using Value = PyArrayObject*;
  bool convert(PyObject* obj, Value& out) const {
    out = to_array(obj, kNumpyType<T>, Dims, name);
    return out != nullptr;
  }
};

// ---------------------------------------------------------------------------------------------
// The table.

enum class Kind { positional_or_keyword, keyword_only };

template <class... P>
struct Parameters {
  static_assert(sizeof...(P) > 0, "a declared callable takes at least one parameter");
  static constexpr std::size_t size = sizeof...(P);
  using Values = std::tuple<typename P::Value...>;

  Kind kind;
  std::tuple<P...> list;

  constexpr Parameters(Kind k, P... p) : kind(k), list(p...) {}

  constexpr std::array<const char*, size> names() const {
    return std::apply([](const P&... p) { return std::array<const char*, size>{p.name...}; }, list);
  }
  constexpr std::array<Param, size> table() const {
    const bool keyword_only = kind == Kind::keyword_only;
    return std::apply(
        [&](const P&... p) { return std::array<Param, size>{Param{p.name, keyword_only}...}; },
        list);
  }
  // Converts the bound arguments in declared order; the first failure ends it.
  bool convert(std::span<PyObject* const, size> objects, Values& values) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (std::get<I>(list).convert(objects[I], std::get<I>(values)) && ...);
    }(std::index_sequence_for<P...>{});
  }
};

template <class Table>
using ArgsOf = typename std::remove_cvref_t<Table>::Values;

// ---------------------------------------------------------------------------------------------
// Texts made at compile time.

// The string `Make{}()` returns, as a NUL-terminated array with static storage.
template <class Make>
consteval auto fixed_text(Make) {
  constexpr std::size_t n = Make{}().size();
  std::array<char, n + 1> out{};
  const std::string text = Make{}();
  for (std::size_t k = 0; k < n; ++k) out[k] = text[k];
  return out;
}

// "{name}({$self, }{*, }a, b)\n--\n\n{body}": the interpreter takes the first line as the text
// signature (__text_signature__) and shows the rest as __doc__.
template <class Table>
constexpr std::string docstring(std::string_view name, bool method, const Table& params,
                                std::string_view body) {
  std::string out(name);
  out += '(';
  if (method) out += "$self, ";
  if (params.kind == Kind::keyword_only) out += "*, ";
  bool first = true;
  for (const char* p : params.names()) {
    if (!first) out += ", ";
    out += p;
    first = false;
  }
  out += ")\n--\n\n";
  out += body;
  return out;
}

// A declared callable: a class's constructor (`Decl::name` is the class, `Decl::doc` the
// class docstring's body) or a method (`Decl::owner` is the class, `Decl::name` the method).
// Both have `Decl::parameters`.
template <class Decl>
struct Declared {
  static constexpr bool is_method = requires { Decl::owner; };
  static constexpr auto& parameters = Decl::parameters;
  using Values = ArgsOf<decltype(Decl::parameters)>;
  static constexpr std::size_t size = std::remove_cvref_t<decltype(parameters)>::size;

  // The callable's name in argument errors: "{class}.__new__()" or "{class}.{method}()".
  static constexpr auto call = fixed_text([] {
    if constexpr (is_method)
      return std::string(Decl::owner) + "." + Decl::name + "()";
    else
      return std::string(Decl::name) + ".__new__()";
  });
  static constexpr auto doc =
      fixed_text([] { return docstring(Decl::name, is_method, Decl::parameters, Decl::doc); });
  static constexpr auto names = parameters.names();
  static constexpr auto table = parameters.table();

  // tp_new style: binds, then converts; false with the exception set.
  static bool parse(PyObject* args, PyObject* kwargs, Values& values) {
    std::array<PyObject*, size> objects;
    return parse_args({call.data(), table}, args, kwargs, objects) &&
           parameters.convert(objects, values);
  }
  // Vectorcall style (METH_FASTCALL | METH_KEYWORDS).
  static bool parse(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, Values& values) {
    std::array<PyObject*, size> objects;
    return parse_fastcall({call.data(), table}, args, nargsf, kwnames, objects) &&
           parameters.convert(objects, values);
  }
};

}  // namespace velmora
