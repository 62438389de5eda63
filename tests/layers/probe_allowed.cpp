// Built as part of the format layer: what lies at or below it includes.
#include "codec/sealed_stream.h"
#include "format/archive_reader.h"
#include "platform/platform.h"
#include "zabalko/name_patterns.h"
