// Bootstrap correlation of the normal scores (the heavy step of the model's first prediction).
#include <pybind11/numpy.h>

#include <string>

#include "native/args.hpp"
#include "native/numeric/corr_bootstrap.hpp"
#include "native/module.hpp"
#include "native/numpy.hpp"

namespace {
using namespace tarvik;

constexpr long kDefaultBootstraps = 1000;

// The two counts are checked before X is touched, so a bad count is reported without paying for
// the conversion of the array.
py::object corr_bootstrap(Args& a, const Numpy& np) {
    py::handle X = a["X"], bootstraps = a["bootstraps"], threads = a["threads"];
    args::exact_int(bootstraps, "corr_bootstrap", "bootstraps");
    args::exact_int(threads, "corr_bootstrap", "threads", true);
    long long count = bootstraps.cast<long long>();
    if (count < 1) throw py::value_error("corr_bootstrap() bootstraps must be at least 1, got " + std::to_string(count));
    // None becomes 0, the value that leaves the number of threads to the kernel. An explicit 0 is
    // refused just below, so 0 has that one meaning.
    long long nthreads = threads.is_none() ? 0 : threads.cast<long long>();
    if (!threads.is_none() && nthreads < 1)
        throw py::value_error("corr_bootstrap() threads must be at least 1, got " + std::to_string(nthreads));

    Array arr(np.asarray(X));
    // The dtype has to be judged before the conversion to double further down: forcecast would
    // also accept complex input and drop its imaginary part.
    std::string kind = arr.dtype().kind().cast<std::string>();
    if (kind != "f" && kind != "i" && kind != "u" && kind != "b")
        raise(PyExc_TypeError,
              text("corr_bootstrap() argument 'X' must be a real-valued array, not an array of dtype ", arr.dtype().o));
    // Checked before the shape is read, since shape(1) does not exist for a one-dimensional array.
    long ndim = arr.ndim().cast<long>();
    if (ndim != 2)
        throw py::value_error("corr_bootstrap() argument 'X' must be two-dimensional (samples x variables), got " +
                              std::to_string(ndim) + " dimension(s)");
    // Row-major doubles without gaps, as the raw pointer below assumes. Input that already has
    // this form is used as it is, other input is copied.
    py::array_t<double, py::array::c_style | py::array::forcecast> data(arr.o);
    size_t n = size_t(data.shape(0)), k = size_t(data.shape(1));
    // A single row has no variance, so its correlations would be 0/0.
    if (n < 2)
        throw py::value_error("corr_bootstrap() argument 'X' must have at least 2 rows, got " + std::to_string(n));

    // The result is allocated, and both pointers are taken, while the interpreter lock is held;
    // the released block then works on plain memory and numbers only.
    py::array_t<double> result({k, k});
    const double* x = data.data();
    double* out = result.mutable_data();
    {
        py::gil_scoped_release release;
        numeric::corr_bootstrap(x, n, k, size_t(count), out, unsigned(nthreads));
    }
    return result;
}
}  // namespace

PYBIND11_MODULE(corr, m) {
    // numpy for the code only: the module binds nothing but its function
    py::object numpy;
    imports(m, {{"numpy", nullptr, nullptr, &numpy, false}});
    Numpy np(numpy);
    m.add_object("corr_bootstrap", function(m, "corr_bootstrap",
             {{arg("X", "np.ndarray"), arg("bootstraps", "int").def(py::int_(kDefaultBootstraps)),
               kwonly("threads", "int | None").def(py::none())},
              "np.ndarray"},
             [np](Args& a) { return corr_bootstrap(a, np); },
             "Bootstrap correlation matrix of the columns of X (rows are samples).\n\n"
             "The mean of the Pearson correlation matrices of `bootstraps` resamples of the rows,\n"
             "drawn with replacement from a fixed seed: the same input gives the same matrix,\n"
             "whatever the number of threads (default: one per hardware thread)."));
}
