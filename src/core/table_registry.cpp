// The table registry: a circular list with a sentinel, oldest entry first.
#include "core/table_registry.h"

#include <cstdlib>
#include <mutex>

#include "kavix.h"
#include "support/static_mutex.h"

namespace {

// The list owns each node and, once linked, its table; a linked node has refs of at least 1, since
// the release that reaches 0 unlinks it under the same lock.
struct shared_table {
    shared_table *prev;
    shared_table *next;
    int n;
    int table_kind;
    double *table;
    int refs;
};

// The sentinel's refs of -1 ends every walk.
constinit shared_table registry_sentinel = {&registry_sentinel, &registry_sentinel, -1, -1,
                                            nullptr, -1};
// Any thread may plan and destroy plans.
constinit static_mutex registry_mutex;

// Call with registry_mutex held: the node returned may be freed as soon as the lock is dropped.
shared_table *find(int n, int kind) {
    for (shared_table *e = registry_sentinel.next; e->refs > 0; e = e->next)
        if (e->n == n && e->table_kind == kind) return e;
    return nullptr;
}

}  // namespace

double *kavix_table_lookup(int n, int kind) {
    std::lock_guard<static_mutex> hold(registry_mutex);
    shared_table *e = find(n, kind);
    if (!e) return nullptr;
    // Counted under the same lock as the search, so no release can free the table in between.
    ++e->refs;
    return e->table;
}

bool kavix_table_insert(int n, int kind, double *table) {
    std::lock_guard<static_mutex> hold(registry_mutex);
    auto *e = static_cast<shared_table *>(std::malloc(sizeof(shared_table)));
    if (!e) return false;
    *e = {registry_sentinel.prev, &registry_sentinel, n, kind, table, 1};
    // Must come before the sentinel's prev changes, as it still reaches the old last node; in an
    // empty list that is the sentinel itself.
    registry_sentinel.prev->next = e;
    registry_sentinel.prev = e;
    return true;
}

// One lock spans search and insertion, so two threads cannot both add the pair; a result other
// than the caller's pointer means the table was shared.
double *kavix_table_insert_or_share(int n, int kind, double *table) {
    std::lock_guard<static_mutex> hold(registry_mutex);
    if (shared_table *e = find(n, kind)) {
        ++e->refs;
        return e->table;
    }
    auto *e = static_cast<shared_table *>(std::malloc(sizeof(shared_table)));
    if (!e) return nullptr;
    *e = {registry_sentinel.prev, &registry_sentinel, n, kind, table, 1};
    registry_sentinel.prev->next = e;
    registry_sentinel.prev = e;
    return table;
}

void kavix_table_release(int n, int kind) {
    std::lock_guard<static_mutex> hold(registry_mutex);
    shared_table *e = find(n, kind);
    // With refs 2 the count drops to 1 and the table stays; with refs 1 it reaches 0 and the node
    // goes.
    if (!e || --e->refs > 0) return;
    kavix_free(e->table);
    e->prev->next = e->next;
    e->next->prev = e->prev;
    std::free(e);
}

int kavix_table_refs(int n, int kind) {
    std::lock_guard<static_mutex> hold(registry_mutex);
    shared_table *e = find(n, kind);
    return e ? e->refs : 0;
}
