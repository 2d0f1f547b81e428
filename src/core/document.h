/*
 * The JSON document of a topology: one writer and one reader, which every
 * consumer goes through (plixinfo --json, the Python package, the document
 * as a source of a load, the node's cache). The document's form is the one
 * docs/plix-topology.schema.json describes; the reader takes every version
 * the writer has written.
 */
#ifndef PLIX_CORE_DOCUMENT_H
#define PLIX_CORE_DOCUMENT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "topology.h"

/* The version the writer writes; the reader takes 1 up to it. */
constexpr int kPlixDocumentVersion = 2;

/*
 * Writes the document of a loaded topology into out (replacing what it
 * held): 0, or -1 with errno EINVAL for a topology that is not loaded.
 */
int plix__document_write(plix_topology_t topology, std::string &out);

/*
 * During a load, in place of a back end's discovery: builds the tree that the
 * document of length bytes at buffer describes into the context, with what
 * the load keeps beside it (allowed part, quota, kinds, distances, devices,
 * nodes outside, dropped kinds, is_fake), as the load's flags and ignored
 * types ask. 0; or -1 with errno EINVAL for a document that is malformed in
 * any way (plix_topology_get_json_error then says what and where), the
 * context then holding the empty tree of plix__topology_setup_defaults, as
 * a load starts from: reusable, by a discovery too. Binding hooks are not
 * touched. Never blocks; bounded in nesting, objects and sizes.
 */
int plix__document_read(plix_topology_t topology, const char *buffer, size_t length);

/* The largest document file a load reads. */
constexpr size_t kPlixDocumentMaxBytes = size_t{64} << 20;

/*
 * plix__document_read of the file at path, read as it is parsed, at most
 * kPlixDocumentMaxBytes of it: 0, or -1 with errno as opening or reading
 * gave it (ENOENT, EACCES, EISDIR...) or EINVAL for a malformed document or
 * one past the bound, plix_topology_get_json_error saying why. Blocks as
 * reading a file does.
 */
int plix__document_read_file(plix_topology_t topology, const char *path);

/* Text for the inside of a JSON string: quote, backslash and the control
 * bytes (DEL included) escaped, well-formed UTF-8 kept as it is, each other
 * byte written as \ufffd, so that any bytes give a valid document. */
std::string plix__json_escape(std::string_view text);

#endif /* PLIX_CORE_DOCUMENT_H */
