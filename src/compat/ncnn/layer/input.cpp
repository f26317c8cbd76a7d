/*
 * Keeps the declared shape as plain fields; forward_inplace() reports success without touching the
 * blob.
 */
#include "input.h"

namespace ncnn {

Input::Input() : w(0), h(0), d(0), c(0)
{
    one_blob_only = true;
    support_inplace = true;
}

int Input::load_param(const ParamDict& pd)
{
    w = pd.get(kW, 0);
    h = pd.get(kH, 0);
    d = pd.get(kD, 0);
    c = pd.get(kC, 0);
    return 0;
}

int Input::forward_inplace(Mat&, const Option&) const
{
    return 0;
}

} // namespace ncnn
