// A C++ program built against the installed package: kavix.hpp plans a
// complex and a real round trip (the real one on new arrays) and turns a
// refused plan into kavix::error.
#include <kavix.hpp>

#include <cmath>
#include <cstdio>

int main() {
    kavix::vector<std::complex<double>> in(64), out(64);
    kavix::plan fwd({8, 8}, in, out, KAVIX_FORWARD, KAVIX_ESTIMATE);
    kavix::plan bwd({8, 8}, out, in, KAVIX_BACKWARD, KAVIX_ESTIMATE | KAVIX_KEEP_INPUT);
    for (std::size_t j = 0; j < in.size(); ++j) in[j] = {double(j), -double(j)};
    fwd.execute();
    bwd.execute();
    int bad = 0;
    for (std::size_t j = 0; j < in.size(); ++j)
        if (std::abs(in[j] - 64.0 * std::complex<double>(double(j), -double(j))) > 1e-9) bad = 1;
    // Real: a batch of 4 lines of 32, r2c and c2r run on other arrays.
    kavix::vector<double> x(128), x2(128), back(128);
    kavix::vector<std::complex<double>> half(4 * 17);
    auto r2c = kavix::plan::many_r2c({32}, 4, x, {}, half, {}, KAVIX_ESTIMATE);
    auto c2r = kavix::plan::many_c2r({32}, 4, half, {}, back, {}, KAVIX_ESTIMATE);
    for (std::size_t j = 0; j < x2.size(); ++j) x2[j] = std::cos(0.1 * double(j));
    r2c.execute(x2, half);
    c2r.execute(half, back);
    for (std::size_t j = 0; j < x2.size(); ++j)
        if (std::abs(back[j] - 32.0 * x2[j]) > 1e-9) bad = 1;
    if (r2c.sizes() != std::vector<int>{32}) bad = 1;
    try {
        kavix::plan refused(kavix::span(in.data(), 12), kavix::span(out.data(), 12), KAVIX_FORWARD);
        bad = 1;
    } catch (const kavix::error &e) {
        if (std::string(e.what()) != "n=12: not supported.") bad = 1;
    }
    std::printf("consumer C++%ld %s\n", long(__cplusplus / 100 % 100), bad ? "FAILED" : "ok");
    return bad;
}
