// The global exchanges between the row layout R and the middle layout M.
// Peer r's part of my rows is a strided block (a vector datatype); its part
// of M is contiguous.

#include "mpi/mpi_plan.h"

namespace {

// Elements of one row of M: my columns times n2.
std::ptrdiff_t middle_row(const mpi_plan *mp) { return mp->mine1.count * mp->n2; }

std::ptrdiff_t middle_offset(const mpi_plan *mp, int peer) {
    return mp->blocks0[peer].start * middle_row(mp);
}

std::ptrdiff_t rows_offset(const mpi_plan *mp, int peer) {
    return mp->blocks1[peer].start * mp->n2;
}

// Number of elements peer's part of M and my part of its M hold.
bool peer_has_data(const mpi_plan *mp, int peer, bool my_rows_to_peer) {
    return my_rows_to_peer ? mp->mine0.count * mp->blocks1[peer].count > 0
                           : mp->blocks0[peer].count * mp->mine1.count > 0;
}

// Contiguous part of M as a count of elements, in int-sized pieces of rows.
int middle_count(const mpi_plan *mp, int peer) {
    return static_cast<int>(mp->blocks0[peer].count);
}

// The exchange is one MPI_Alltoallw: every peer's part of R and of M is a
// datatype placed at its byte offset (an MPI_Aint, so no int offset can
// overflow), with displacements of zero.
void exchange(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst, bool to_middle) {
    const int size = mp->size;
    MPI_Datatype *rows_at = mp->r_block + size + 1, *middle_at = rows_at + size;
    const int *rows_n = mp->counts, *middle_n = mp->counts + size, *zero = mp->counts + 2 * size;
    if (to_middle)
        MPI_Alltoallw(src, rows_n, zero, rows_at, dst, middle_n, zero, middle_at, mp->comm);
    else
        MPI_Alltoallw(src, middle_n, zero, middle_at, dst, rows_n, zero, rows_at, mp->comm);
}

// `type` placed `elements` complex values into the buffer.
bool place(MPI_Datatype type, int count, std::ptrdiff_t elements, MPI_Datatype *placed) {
    const int one = count;
    const MPI_Aint bytes = static_cast<MPI_Aint>(elements) * static_cast<MPI_Aint>(sizeof(kavix_complex));
    return MPI_Type_create_hindexed(1, &one, &bytes, type, placed) == MPI_SUCCESS &&
           MPI_Type_commit(placed) == MPI_SUCCESS;
}

}  // namespace

void exchange_to_middle(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst) {
    exchange(mp, src, dst, true);
}

void exchange_to_rows(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst) {
    exchange(mp, src, dst, false);
}

bool make_exchange_types(mpi_plan *mp) {
    // r_block[peer] for each peer, r_block[size]: one row of M, then each
    // peer's part of R placed at its offset, then its part of M.
    const int size = mp->size;
    bool ok = MPI_Type_contiguous(2, MPI_DOUBLE, &mp->element) == MPI_SUCCESS &&
              MPI_Type_commit(&mp->element) == MPI_SUCCESS;
    for (int r = 0; ok && r < size; ++r) {
        ok = MPI_Type_vector(static_cast<int>(mp->mine0.count),
                             static_cast<int>(mp->blocks1[r].count * mp->n2),
                             static_cast<int>(mp->n1 * mp->n2), mp->element,
                             &mp->r_block[r]) == MPI_SUCCESS &&
             MPI_Type_commit(&mp->r_block[r]) == MPI_SUCCESS;
    }
    ok = ok &&
         MPI_Type_contiguous(static_cast<int>(middle_row(mp)), mp->element,
                             &mp->r_block[size]) == MPI_SUCCESS &&
         MPI_Type_commit(&mp->r_block[size]) == MPI_SUCCESS;
    MPI_Datatype *rows_at = mp->r_block + size + 1, *middle_at = rows_at + size;
    for (int r = 0; ok && r < size; ++r) {
        mp->counts[r] = peer_has_data(mp, r, true) ? 1 : 0;
        mp->counts[size + r] = peer_has_data(mp, r, false) ? 1 : 0;
        mp->counts[2 * size + r] = 0;
        ok = place(mp->r_block[r], 1, rows_offset(mp, r), &rows_at[r]) &&
             place(mp->r_block[size], middle_count(mp, r), middle_offset(mp, r), &middle_at[r]);
    }
    return ok;
}

void free_exchange_types(mpi_plan *mp) {
    if (mp->r_block)
        for (int r = 0; r < 3 * mp->size + 1; ++r)
            if (mp->r_block[r] != MPI_DATATYPE_NULL) MPI_Type_free(&mp->r_block[r]);
    if (mp->element != MPI_DATATYPE_NULL) MPI_Type_free(&mp->element);
}
