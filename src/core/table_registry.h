// Reference-counted sharing of twiddle tables per (length, kind).
#pragma once

// Returns the table for (n, kind) after adding one reference, or null.
double *kavix_table_lookup(int n, int kind);
// Registers a table with one reference; returns false when the entry cannot
// be allocated (the table is then not registered).
bool kavix_table_insert(int n, int kind, double *table);
// The same, unless another thread registered (n, kind) since the caller's
// lookup: then that table gains a reference and is returned, and the
// caller frees its own. Null when the entry cannot be allocated.
double *kavix_table_insert_or_share(int n, int kind, double *table);
// Drops one reference; frees the table with kavix_free on the last one.
void kavix_table_release(int n, int kind);
// Number of references held on (n, kind); 0 when unregistered (tests).
int kavix_table_refs(int n, int kind);
