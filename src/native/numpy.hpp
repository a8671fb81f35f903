// Views of the numpy, pandas and scipy objects the models call. Members are kept in alphabetical
// order within each view. The modules themselves (numpy, a scipy distribution family) are what
// a module imports: its state holds them, or its globals when the name is read at call time.
//
//   Numpy np(state.np);
//   Array X(np.asarray(data));
//   if (DType(X.dtype()).kind() ...)
#pragma once

#include "native/view.hpp"

namespace tarvik {

// An array's data type.
struct DType : View {
    using View::View;
    TARVIK_GET(py::object, kind)
};

// A numpy array (also what a method gives back from an array).
struct Array : View {
    using View::View;
    TARVIK_GET(py::object, T)
    TARVIK_CALL(any)
    TARVIK_GET(DType, dtype)
    TARVIK_GET(py::object, ndim)
};

// numpy.linalg
struct Linalg : View {
    using View::View;
    TARVIK_CALL(inv)
};

// The module numpy.
struct Numpy : View {
    using View::View;
    TARVIK_CALL(array)
    TARVIK_CALL(asarray)
    TARVIK_CALL(concatenate)
    TARVIK_CALL(isnan)
    TARVIK_GET(Linalg, linalg)
    TARVIK_CALL(linspace)
    TARVIK_CALL(nanmean)
    TARVIK_CALL(seterr)
};

// A pandas frame or series (`NDFrame`).
struct Frame : View {
    using View::View;
    TARVIK_GET(py::object, columns)
    TARVIK_CALL(copy)
    TARVIK_CALL(to_string)
    TARVIK_GET(py::object, values)
};

// A scipy distribution (an `rv_continuous`), called with its shape arguments and keywords.
struct Distribution : View {
    using View::View;
    TARVIK_CALL(pdf)
    TARVIK_CALL(ppf)
};

}  // namespace tarvik
