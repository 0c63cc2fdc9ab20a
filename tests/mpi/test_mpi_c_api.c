/* The MPI header compiles as C99 and links against the shared libraries;
 * a plan runs on its own arrays and on others (kavix_mpi_execute_dft). An
 * impulse at (1, 2, 3) transforms into the phase
 * ramp exp(-2 pi i (u/n0 + 2v/n1 + 3w/n2)). */
#include <math.h>
#include <stdio.h>

#include "kavix_mpi.h"

/* Counts the elements of this rank's slab that miss the ramp. Rows stay in input order, split
   along the first axis, so local plane u is global plane start + u. */
static int check_ramp(const kavix_complex *a, ptrdiff_t local_n0, ptrdiff_t start, int n0,
                      int n1, int n2) {
    const double pi = 3.14159265358979323846;
    int bad = 0;
    ptrdiff_t u, v, w;
    for (u = 0; u < local_n0; ++u)
        for (v = 0; v < n1; ++v)
            for (w = 0; w < n2; ++w) {
                /* The cast keeps start + u over n0 from being an integer division. With n0 = 8, n1
                   = 4, global plane 1, v = 1 and w = 0 give 1/8 + 2/4 = 0.625 turns. */
                double phase = -2 * pi *
                               ((double)(start + u) / n0 + 2.0 * v / n1 + 3.0 * w / n2);
                const double *x = a[(u * n1 + v) * n2 + w];
                /* An element counts once even if both parts are off. */
                if (fabs(x[0] - cos(phase)) > 1e-12 || fabs(x[1] - sin(phase)) > 1e-12) ++bad;
            }
    return bad;
}

static void impulse(kavix_complex *a, ptrdiff_t local_n0, ptrdiff_t start, int n1, int n2) {
    ptrdiff_t e;
    for (e = 0; e < local_n0 * n1 * n2; ++e) a[e][0] = a[e][1] = 0.0;
    /* Only the rank whose slab holds global plane 1 sets the one; an empty slab fails the test.
       With start = 0 the index is (1 * 4 + 2) * 16 + 3 = 99. */
    if (start <= 1 && 1 < start + local_n0) a[((1 - start) * n1 + 2) * n2 + 3][0] = 1.0;
}

int main(int argc, char **argv) {
    const int n0 = 8, n1 = 4, n2 = 16;
    ptrdiff_t local_n0, start, alloc;
    kavix_complex *in, *out, *other;
    kavix_plan *plan;
    int rank, bad = 0, all = 0;

    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    kavix_mpi_init();
    alloc = kavix_mpi_local_size_3d(n0, n1, n2, MPI_COMM_WORLD, &local_n0, &start);
    in = kavix_malloc((int)(alloc * sizeof(kavix_complex)));
    out = kavix_malloc((int)(alloc * sizeof(kavix_complex)));
    other = kavix_malloc((int)(alloc * sizeof(kavix_complex)));

    plan = kavix_mpi_plan_dft_3d(n0, n1, n2, in, out, MPI_COMM_WORLD, KAVIX_FORWARD, 0);
    if (!plan) {
        printf("rank %d: no plan\n", rank);
        /* Falls through instead of returning, so that this rank still joins the reduction below. */
        bad = 1;
    } else {
        impulse(in, local_n0, start, n1, n2);
        kavix_execute(plan); /* a distributed plan is a kavix_plan */
        bad += check_ramp(out, local_n0, start, n0, n1, n2);
        impulse(other, local_n0, start, n1, n2);
        kavix_mpi_execute_dft(plan, other, in); /* result into the first array now */
        bad += check_ramp(in, local_n0, start, n0, n1, n2);
        /* Refilled so the check does not depend on the previous run leaving its input intact. */
        impulse(other, local_n0, start, n1, n2);
        kavix_execute_dft(plan, other, out);
        bad += check_ramp(out, local_n0, start, n0, n1, n2);
        kavix_destroy_plan(plan);
    }
    kavix_mpi_destroy_plan(NULL);

    /* Collective: each rank must get here. All receive the sum, so all exit with the same status. */
    MPI_Allreduce(&bad, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (rank == 0) printf("%d wrong element(s)\n", all);
    kavix_free(in);
    kavix_free(out);
    kavix_free(other);
    kavix_mpi_cleanup();
    MPI_Finalize();
    return all == 0 ? 0 : 1;
}
