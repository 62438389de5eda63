// The component's own texts, Czech, exactly as its users know them, keyed by
// the message; the English beside them; and what each outcome means in
// English.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <string>
#include <string_view>

#include "zabalko/vocabulary.h"

namespace zabalko {

// A message's Czech text with its one "%s" (if any) left in place.
std::string_view CzechTemplate(TMessageId message);
// The same in English.
std::string_view EnglishTemplate(TMessageId message);

}  // namespace zabalko
