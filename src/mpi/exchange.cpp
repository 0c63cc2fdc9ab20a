// The global exchanges between the row layout R and the middle layout M.
// Peer r's part of my rows is a strided block (a vector datatype); its part
// of M is contiguous. Receives are posted first, sends go out in rotated
// order, and my own part is copied while the messages travel.
#include <climits>
#include <cstring>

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

// My own part: rows of my R block, my columns, to rows of M and back.
void copy_own_part(const mpi_plan *mp, const kavix_complex *src, kavix_complex *dst,
                   bool to_middle) {
    const std::ptrdiff_t row = middle_row(mp);
    const std::ptrdiff_t bytes = row * static_cast<std::ptrdiff_t>(sizeof(kavix_complex));
    const std::ptrdiff_t r_pitch = mp->n1 * mp->n2;
    const std::ptrdiff_t r_off = rows_offset(mp, mp->rank);
    const std::ptrdiff_t m_off = middle_offset(mp, mp->rank);
    if (bytes == 0) return;
    for (std::ptrdiff_t i = 0; i < mp->mine0.count; ++i) {
        if (to_middle)
            std::memcpy(dst + m_off + i * row, src + r_off + i * r_pitch, bytes);
        else
            std::memcpy(dst + r_off + i * r_pitch, src + m_off + i * row, bytes);
    }
}

// Contiguous part of M as a count of elements, in int-sized pieces of rows.
int middle_count(const mpi_plan *mp, int peer) {
    return static_cast<int>(mp->blocks0[peer].count);
}

void exchange(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst, bool to_middle) {
    int nreq = 0;
    MPI_Datatype m_rows = mp->r_block[mp->size];  // contiguous row of M
    for (int d = 1; d < mp->size; ++d) {
        const int peer = (mp->rank - d + mp->size) % mp->size;
        if (!peer_has_data(mp, peer, !to_middle)) continue;
        if (to_middle)
            MPI_Irecv(dst + middle_offset(mp, peer), middle_count(mp, peer), m_rows, peer, 0,
                      mp->comm, &mp->requests[nreq++]);
        else
            MPI_Irecv(dst + rows_offset(mp, peer), 1, mp->r_block[peer], peer, 0, mp->comm,
                      &mp->requests[nreq++]);
    }
    for (int d = 1; d < mp->size; ++d) {
        const int peer = (mp->rank + d) % mp->size;
        if (!peer_has_data(mp, peer, to_middle)) continue;
        if (to_middle)
            MPI_Isend(src + rows_offset(mp, peer), 1, mp->r_block[peer], peer, 0, mp->comm,
                      &mp->requests[nreq++]);
        else
            MPI_Isend(src + middle_offset(mp, peer), middle_count(mp, peer), m_rows, peer, 0,
                      mp->comm, &mp->requests[nreq++]);
    }
    copy_own_part(mp, src, dst, to_middle);
    MPI_Waitall(nreq, mp->requests, MPI_STATUSES_IGNORE);
}

}  // namespace

void exchange_to_middle(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst) {
    exchange(mp, src, dst, true);
}

void exchange_to_rows(mpi_plan *mp, const kavix_complex *src, kavix_complex *dst) {
    exchange(mp, src, dst, false);
}

bool make_exchange_types(mpi_plan *mp) {
    // r_block[peer] for each peer, then r_block[size]: one row of M.
    bool ok = MPI_Type_contiguous(2, MPI_DOUBLE, &mp->element) == MPI_SUCCESS &&
              MPI_Type_commit(&mp->element) == MPI_SUCCESS;
    for (int r = 0; ok && r < mp->size; ++r) {
        ok = MPI_Type_vector(static_cast<int>(mp->mine0.count),
                             static_cast<int>(mp->blocks1[r].count * mp->n2),
                             static_cast<int>(mp->n1 * mp->n2), mp->element,
                             &mp->r_block[r]) == MPI_SUCCESS &&
             MPI_Type_commit(&mp->r_block[r]) == MPI_SUCCESS;
    }
    return ok &&
           MPI_Type_contiguous(static_cast<int>(middle_row(mp)), mp->element,
                               &mp->r_block[mp->size]) == MPI_SUCCESS &&
           MPI_Type_commit(&mp->r_block[mp->size]) == MPI_SUCCESS;
}

void free_exchange_types(mpi_plan *mp) {
    if (mp->r_block)
        for (int r = 0; r <= mp->size; ++r)
            if (mp->r_block[r] != MPI_DATATYPE_NULL) MPI_Type_free(&mp->r_block[r]);
    if (mp->element != MPI_DATATYPE_NULL) MPI_Type_free(&mp->element);
}
