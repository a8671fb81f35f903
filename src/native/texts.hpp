// A module's translatable texts, kept as data in a `.texts` file beside its sources, one row a
// line:
//
//   TEXT(SoilType, "Fendal", "Soil type")
//
// (an identifier for the code, the translation context(s) — the class whose `tr` looks the text
// up, several separated by spaces for a text that several classes translate — and the source
// text as a C string literal). The translation tool reads these files; the code indexes them:
//
//   #define TARVIK_TEXTS "tarvik/ui/tabs/fendal.texts"
//   #include "native/texts.hpp"
//   ...  tr(self, Text::SoilType)    // self.tr("Soil type"), looked up when called
//
// Included once per source file that translates (no include guard: each file builds its own
// table in its own unnamed namespace). A shared header that translates names a scope for its
// table, so that it does not meet the including module's:
//
//   #define TARVIK_TEXTS "native/tooltip.texts"
//   #define TARVIK_TEXTS_SCOPE tooltip_texts
//   #include "native/texts.hpp"        // tooltip_texts::tr(widget, tooltip_texts::Text::Mean)
#ifndef TARVIK_TEXTS
#error "define TARVIK_TEXTS as the path of the module's .texts file before including texts.hpp"
#endif

#include <pybind11/pybind11.h>

#include <cstddef>

namespace {
#ifdef TARVIK_TEXTS_SCOPE
namespace TARVIK_TEXTS_SCOPE {
#endif

enum class Text : std::size_t {
#define TEXT(id, context, source) id,
#include TARVIK_TEXTS
#undef TEXT
};

constexpr const char* text_sources[] = {
#define TEXT(id, context, source) source,
#include TARVIK_TEXTS
#undef TEXT
};

// The source text, untranslated.
[[maybe_unused]] constexpr const char* source_text(Text t) { return text_sources[static_cast<std::size_t>(t)]; }

// `obj.tr(text)`: the object's own translation, looked up when called (translators are
// installed after the modules load).
[[maybe_unused]] pybind11::object tr(pybind11::handle obj, Text t) {
    return obj.attr("tr")(source_text(t));
}

#ifdef TARVIK_TEXTS_SCOPE
}  // namespace TARVIK_TEXTS_SCOPE
#endif
}  // namespace

#undef TARVIK_TEXTS
#undef TARVIK_TEXTS_SCOPE
