// The coding profile read from the recorder's activity database and the agent's memory folders.
// Read-only throughout: nothing is written and nothing is created.
#pragma once

#include <filesystem>

#include "context_extractor/activity_db.h"
#include "context_extractor/coding_dna.h"
#include "context_extractor/read_options.h"

namespace kinlet::context {

// "<home>/.quarn-check/quarn_check.db", the current directory standing in for an unknown home.
std::filesystem::path quarncheck_db_path();

// Never fails: a missing or unreadable database leaves the database fields at their defaults, and
// the memory folders are scanned regardless. Opens and closes its own connection.
CodingDNA extract_coding_context(const ReadOptions& options = {});

// Runs the nine database steps against an open connection, each with its own statement. A step that
// cannot be prepared, fails or finds no row leaves its fields as they are; the next step runs anyway.
void extract_from_quarncheck(const ActivityDb& db, CodingDNA& profile);

}  // namespace kinlet::context
