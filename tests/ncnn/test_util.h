/*
 * Builds input tensors, runs a single ncnn layer on them and flattens the results into plain
 * vectors that can be compared with expected numbers. makeMat and randomMat turn dense lists into
 * Mats, runLayer takes Mats as weights and inputs, and values and shapeOf read its tops back. Both
 * directions share one dense order, channel after channel, with the gap that cstep may leave
 * between channels skipped. No state survives a call: runLayer creates and destroys its own layer.
 */
#ifndef TESTS_NCNN_TEST_UTIL_H
#define TESTS_NCNN_TEST_UTIL_H

#include <stdint.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "layer.h"
#include "mat.h"
#include "modelbin.h"
#include "option.h"
#include "paramdict.h"

namespace ncnn_test {

// A Mat of rank shape.size() (extents w, h, d, c order as ncnn writes them) filled densely.
inline ncnn::Mat makeMat(const std::vector<int>& shape, const std::vector<float>& values)
{
    ncnn::Mat m;
    switch (shape.size())
    {
    case 1: m.create(shape[0]); break;
    case 2: m.create(shape[0], shape[1]); break;
    case 3: m.create(shape[0], shape[1], shape[2]); break;
    default: m.create(shape[0], shape[1], shape[2], shape[3]); break;
    }
    // Elements of one channel without padding. Extents 3, 3, 2 give plane 9, but alignment to 16
    // bytes makes cstep 12, so values[9] goes to data[12], the start of channel 1.
    size_t plane = (size_t)m.w * m.h * m.d;
    for (size_t i = 0; i < values.size() && i < plane * m.c; i++)
        ((float*)m.data)[(i / plane) * m.cstep + i % plane] = values[i];
    return m;
}

inline ncnn::Mat randomMat(const std::vector<int>& shape, uint32_t seed, float lo = -1.f, float hi = 1.f)
{
    // The seed fixes the generator, so equal arguments give equal content within one standard
    // library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    size_t n = 1;
    for (int e : shape)
        n *= (size_t)e;
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return makeMat(shape, v);
}

// Dense content, channel padding dropped.
inline std::vector<float> values(const ncnn::Mat& m)
{
    std::vector<float> v;
    if (m.empty())
        return v;
    size_t plane = (size_t)m.w * m.h * m.d;
    for (int q = 0; q < m.c; q++)
        for (size_t i = 0; i < plane; i++)
            v.push_back(((const float*)m.data)[q * m.cstep + i]);
    return v;
}

inline std::vector<int> shapeOf(const ncnn::Mat& m)
{
    switch (m.dims)
    {
    case 1: return {m.w};
    case 2: return {m.w, m.h};
    case 3: return {m.w, m.h, m.c};
    case 4: return {m.w, m.h, m.d, m.c};
    default: return {};
    }
}

inline std::string shapeText(const std::vector<int>& s)
{
    std::ostringstream os;
    os << "[";
    for (size_t i = 0; i < s.size(); i++)
        os << (i ? "," : "") << s[i];
    os << "]";
    return os.str();
}

// Largest |a-b| / (1 + |b|) over two equally long vectors; infinity when sizes differ.
inline float maxRelDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 1e30f;
    float m = 0.f;
    for (size_t i = 0; i < a.size(); i++)
    {
        // The divisor is at least 1, so b = 0 is no special case: 0.01 against 0 gives 0.01, as
        // does 100 against 99.
        float d = std::fabs(a[i] - b[i]) / (1.f + std::fabs(b[i]));
        if (!(d <= m))
            m = d;
    }
    return m;
}

struct LayerRun
{
    // Stays -1 when the layer cannot be created; otherwise the code of the last step that ran.
    // Read tops only when it is 0.
    int ret = -1;
    std::vector<ncnn::Mat> tops;
};

// Builds one layer from parameters and weights and runs it on the inputs.
inline LayerRun runLayer(int type, const ncnn::ParamDict& pd, const std::vector<ncnn::Mat>& weights,
        const std::vector<ncnn::Mat>& inputs, int topCount = 1, ncnn::Option opt = ncnn::Option())
{
    LayerRun r;
    std::unique_ptr<ncnn::Layer> layer(ncnn::create_layer(type));
    if (!layer)
        return r;
    r.ret = layer->load_param(pd);
    if (r.ret)
        return r;
    std::vector<ncnn::Mat> w = weights;
    // The extra empty Mat keeps data() usable when there are no weights. w must outlive mb, which
    // reads through that pointer.
    w.push_back(ncnn::Mat());
    ncnn::ModelBinFromMatArray mb(w.data());
    r.ret = layer->load_model(mb);
    if (r.ret)
        return r;
    r.ret = layer->create_pipeline(opt);
    if (r.ret)
        return r;
    if (layer->one_blob_only)
    {
        if (inputs.size() != 1)
        {
            r.ret = -1;
            return r;
        }
        r.tops.resize(1);
        if (layer->support_inplace)
        {
            // An in-place layer overwrites its argument, so it gets a deep copy and the caller's
            // input stays intact.
            r.tops[0] = inputs[0].clone();
            r.ret = layer->forward_inplace(r.tops[0], opt);
        }
        else
            r.ret = layer->forward(inputs[0], r.tops[0], opt);
    }
    else
    {
        r.tops.resize(topCount);
        if (layer->support_inplace)
        {
            // In place, each input becomes one top, so topCount has no effect here.
            r.tops.clear();
            for (const ncnn::Mat& m : inputs)
                r.tops.push_back(m.clone());
            r.ret = layer->forward_inplace(r.tops, opt);
        }
        else
            r.ret = layer->forward(inputs, r.tops, opt);
    }
    return r;
}

} // namespace ncnn_test

#endif
