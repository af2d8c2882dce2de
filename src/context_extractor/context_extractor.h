// The coding context module: the coding profile and the recent conversation turns.
#pragma once

#include "context_extractor/coding_context.h"
#include "context_extractor/coding_dna.h"
#include "context_extractor/project_name.h"
#include "context_extractor/read_options.h"
#include "context_extractor/recent_turns.h"
#include "context_extractor/session_turn.h"
