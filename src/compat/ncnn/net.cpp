/*
 * Builds a layer graph from a binary stream, loads its weights and runs the part of it that a
 * requested blob depends on. load_param_bin must come first, since load_model walks the layers it
 * created, and extract refuses to run until load_model has succeeded. An Extractor keeps the blobs
 * of one pass and a plain pointer to its Net, so the Net must outlive it and keep its graph
 * meanwhile. Within a pass, input stores blobs, and extract walks back from the target, runs the
 * missing layers in index order and keeps results for later calls. A profiler can time each layer
 * along the way.
 */
#include "net.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "modelbin.h"
#include "paramdict.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace ncnn {

namespace {

const int kParamMagic = 7767517;
// load_param_bin refuses a type index that has this bit set.
const int kCustomBit = 1 << 8;
// Layers of this type are not run by extract; their tops have to be supplied through
// Extractor::input.
const int kInputType = 16;
// The other type that must have no bottoms, but unlike an input layer it is run by extract to
// produce its top.
const int kMemoryDataType = 19;
// Limits far above any real network; they bound work and memory before the stream is trusted.
const int kMaxLayerCount = 1 << 20;
const int kMaxBlobCount = 1 << 20;
const int kMaxBlobsPerLayer = 1 << 12;

bool readInt(const DataReader& dr, int* v)
{
    return read_exact(dr, v, sizeof(int));
}

// Per-layer timing, on when ZAVORA_NCNN_PROFILE is set (read once): every layer's wall time
// and the process's CPU time over it (every thread's, so spinning and other side-by-side passes
// count), summed per net and layer and printed to stderr when the process ends, slowest first.
class Profile
{
public:
    // Null when profiling is off, so callers test the pointer before taking any time. The static
    // is initialised once even with several threads, and the object is not deleted, so it still
    // exists when the exit handler prints.
    static Profile* get()
    {
        static Profile* const p = getenv("ZAVORA_NCNN_PROFILE") ? new Profile : 0;
        return p;
    }

    // The steady clock does not jump when the system time is changed; its values have meaning only
    // as differences.
    static double nowMs()
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    static double cpuMs()
    {
#ifdef _WIN32
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
            return 0.0;
        ULARGE_INTEGER k, u;
        k.LowPart = kernel.dwLowDateTime;
        k.HighPart = kernel.dwHighDateTime;
        u.LowPart = user.dwLowDateTime;
        u.HighPart = user.dwHighDateTime;
        // FILETIME counts units of 100 ns, so 10,000 of them make a millisecond. Kernel and user
        // time are added.
        return (double)(k.QuadPart + u.QuadPart) / 1e4;
#else
        timespec ts;
        if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
            return 0.0;
        return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
#endif
    }

    // layer < 0 stands for the pass's own bookkeeping outside the layers.
    void add(const Net* net, int layer, const std::string& type, const Mat& top, double ms, double cpu)
    {
        // Extractors on different threads report to the same maps.
        std::lock_guard<std::mutex> hold(lock_);
        if (!netIds_.count(net))
        {
            // The size is read before operator[] inserts the key, so the first net gets id 0
            // whatever the evaluation order.
            int id = (int)netIds_.size();
            netIds_[net] = id;
        }
        // A first call creates the entry with zero totals. Times and calls add up, while the
        // extents are overwritten and show the latest top.
        Entry& e = entries_[std::make_pair(netIds_[net], layer)];
        e.type = type;
        e.calls++;
        e.ms += ms;
        e.cpu += cpu;
        e.w = top.w;
        e.h = top.h;
        e.c = top.c;
    }

private:
    // Totals for one layer of a net, or in print for one layer type of a net. The zero
    // initialisers matter because the maps create entries on first access.
    struct Entry
    {
        std::string type;
        int64_t calls = 0;
        double ms = 0.0;
        double cpu = 0.0;
        int w = 0, h = 0, c = 0;
    };

    // Runs once, from get, so the report is registered a single time.
    Profile() { atexit(&Profile::print); }

    static void print()
    {
        Profile* p = get();
        std::lock_guard<std::mutex> hold(p->lock_);
        std::map<std::pair<int, std::string>, Entry> byType;
        std::map<int, double> netMs;
        // A map cannot be ordered by its values, so the entries are copied out for sorting by
        // time.
        std::vector<std::pair<std::pair<int, int>, Entry> > all(p->entries_.begin(), p->entries_.end());
        for (size_t i = 0; i < all.size(); i++)
        {
            const Entry& e = all[i].second;
            Entry& t = byType[std::make_pair(all[i].first.first, e.type)];
            t.type = e.type;
            t.calls += e.calls;
            t.ms += e.ms;
            t.cpu += e.cpu;
            // The sum includes the bookkeeping row with layer -1, so the percentages printed for
            // one net add up to about 100.
            netMs[all[i].first.first] += e.ms;
        }
        std::stable_sort(all.begin(), all.end(), [](const std::pair<std::pair<int, int>, Entry>& a,
                                                     const std::pair<std::pair<int, int>, Entry>& b) {
            return a.first.first != b.first.first ? a.first.first < b.first.first : a.second.ms > b.second.ms;
        });
        fprintf(stderr, "ncnn profile: net layer type calls wall_ms cpu_ms wall%% last_top(w h c)\n");
        for (size_t i = 0; i < all.size(); i++)
        {
            const Entry& e = all[i].second;
            fprintf(stderr, "ncnn profile: %d %d %s %lld %.2f %.2f %.1f %dx%dx%d\n", all[i].first.first,
                    all[i].first.second, e.type.c_str(), (long long)e.calls, e.ms, e.cpu,
                    100.0 * e.ms / netMs[all[i].first.first], e.w, e.h, e.c);
        }
        fprintf(stderr, "ncnn profile by type: net type calls wall_ms cpu_ms wall%%\n");
        for (std::map<std::pair<int, std::string>, Entry>::const_iterator it = byType.begin(); it != byType.end(); ++it)
        {
            fprintf(stderr, "ncnn profile by type: %d %s %lld %.2f %.2f %.1f\n", it->first.first,
                    it->first.second.c_str(), (long long)it->second.calls, it->second.ms, it->second.cpu,
                    100.0 * it->second.ms / netMs[it->first.first]);
        }
    }

    std::mutex lock_;
    std::map<const Net*, int> netIds_;
    std::map<std::pair<int, int>, Entry> entries_;
};

} // namespace

Net::Net() : model_loaded_(false) {}

Net::~Net()
{
    clear();
}

// Returns the Net to its unloaded state. The layers are owned through raw pointers, and each gets
// destroy_pipeline before its delete. This also happens after a failed load, when no pipeline was
// ever created, so a layer's destroy_pipeline has to cope with that.
void Net::clear()
{
    for (size_t i = 0; i < layers_.size(); i++)
    {
        layers_[i]->destroy_pipeline(opt);
        delete layers_[i];
    }
    layers_.clear();
    blobs_.clear();
    input_indexes_.clear();
    output_indexes_.clear();
    model_loaded_ = false;
}

// Reads the magic and two counts, then per layer its type, the numbers of bottoms and tops, their
// blob indexes and its parameters. Any previous graph is dropped first, and each failure inside or
// after the layer loop calls clear, so no half-built graph remains.
int Net::load_param_bin(const DataReader& dr)
{
    clear();
    int magic = 0, layerCount = 0, blobCount = 0;
    if (!readInt(dr, &magic) || magic != kParamMagic)
        return -1;
    if (!readInt(dr, &layerCount) || !readInt(dr, &blobCount))
        return -1;
    if (layerCount <= 0 || layerCount > kMaxLayerCount || blobCount <= 0 || blobCount > kMaxBlobCount)
        return -1;

    // Producers and consumers by blob index, kept sparse until the stream has justified the count.
    std::map<int, int> producer, consumer;
    size_t references = 0;
    ParamDict pd;
    for (int i = 0; i < layerCount; i++)
    {
        int typeindex = 0, bottomCount = 0, topCount = 0;
        if (!readInt(dr, &typeindex) || !readInt(dr, &bottomCount) || !readInt(dr, &topCount))
        {
            clear();
            return -1;
        }
        if ((typeindex & kCustomBit) || bottomCount < 0 || bottomCount > kMaxBlobsPerLayer || topCount < 0
                || topCount > kMaxBlobsPerLayer)
        {
            clear();
            return -1;
        }
        Layer* layer = create_layer(typeindex);
        if (!layer)
        {
            clear();
            return -1;
        }
        // From here layers_ owns the layer, so the clear calls on the error paths below free it
        // too.
        layers_.push_back(layer);

        // A bottom that nothing has produced yet is accepted, but it can no longer be claimed as a
        // top later, so extract can get it only through input. Recording consumers before the tops
        // are read also refuses a layer that names one blob as both bottom and top.
        for (int j = 0; j < bottomCount; j++)
        {
            int b = -1;
            if (!readInt(dr, &b) || b < 0 || b >= blobCount)
            {
                clear();
                return -1;
            }
            layer->bottoms.push_back(b);
            // If a blob is read more than once, the last reader is the one kept.
            consumer[b] = i;
        }
        for (int j = 0; j < topCount; j++)
        {
            int t = -1;
            if (!readInt(dr, &t) || t < 0 || t >= blobCount)
            {
                clear();
                return -1;
            }
            // A blob has one producer, which comes before every reader: this keeps the graph
            // acyclic and layer order a valid execution order.
            if (producer.count(t) || consumer.count(t))
            {
                clear();
                return -1;
            }
            layer->tops.push_back(t);
            producer[t] = i;
        }
        references += (size_t)bottomCount + (size_t)topCount;

        if (pd.load_param_bin(dr) != 0 || layer->load_param(pd) != 0)
        {
            clear();
            return -1;
        }
        // Checked after load_param: some layers take one or two inputs depending on parameters.
        bool isSource = typeindex == kInputType || typeindex == kMemoryDataType;
        // extract uses bottoms[0] and tops[0] of a one_blob_only layer without checking, so the
        // counts must be right here.
        if (isSource ? (bottomCount != 0 || topCount != 1)
                     : (layer->one_blob_only && (bottomCount != 1 || topCount != 1)))
        {
            clear();
            return -1;
        }
    }
    // Every blob has to be named at least once. A header claiming a million blobs with only three
    // references in the layers fails here, before blobs_ is resized.
    if ((size_t)blobCount > references)
    {
        clear();
        return -1;
    }

    blobs_.resize(blobCount);
    for (std::map<int, int>::const_iterator it = producer.begin(); it != producer.end(); ++it)
        blobs_[it->first].producer = it->second;
    for (std::map<int, int>::const_iterator it = consumer.begin(); it != consumer.end(); ++it)
        blobs_[it->first].consumer = it->second;

    // Net inputs are the tops of the input layers, in layer order.
    for (size_t i = 0; i < layers_.size(); i++)
    {
        if (layers_[i]->typeindex == kInputType)
            input_indexes_.insert(input_indexes_.end(), layers_[i]->tops.begin(), layers_[i]->tops.end());
    }
    for (int b = 0; b < blobCount; b++)
    {
        // An output is a blob that some layer produces and no layer reads. An input layer's top
        // that nobody reads therefore appears in both lists.
        if (blobs_[b].producer >= 0 && blobs_[b].consumer < 0)
            output_indexes_.push_back(b);
    }
    return 0;
}

// The caller keeps ownership of fp, which stays open; the overload taking a path closes its own
// file on success and failure alike.
int Net::load_param_bin(FILE* fp)
{
    DataReaderFromStdio dr(fp);
    return load_param_bin(dr);
}

int Net::load_param_bin(const char* protopath)
{
    FILE* fp = fopen(protopath, "rb");
    if (!fp)
        return -1;
    int ret = load_param_bin(fp);
    fclose(fp);
    return ret;
}

// Can be called again to replace the weights of the same graph. model_loaded_ stays false until
// every layer has succeeded, so after a failure extract returns -1 while the graph itself is kept.
int Net::load_model(const DataReader& dr)
{
    if (layers_.empty())
        return -1;
    // Pipelines from an earlier load are dropped before the weights change.
    for (size_t i = 0; i < layers_.size(); i++)
        layers_[i]->destroy_pipeline(opt);
    model_loaded_ = false;
    ModelBinFromDataReader mb(dr);
    // The weights are consumed in layer order, so the stream must have been written for this same
    // graph.
    for (size_t i = 0; i < layers_.size(); i++)
    {
        if (layers_[i]->load_model(mb) != 0)
            return -1;
    }
    // Pipelines are prepared after all weights have been read, using the Net's opt as it is at
    // this moment.
    for (size_t i = 0; i < layers_.size(); i++)
    {
        if (layers_[i]->create_pipeline(opt) != 0)
            return -1;
    }
    model_loaded_ = true;
    return 0;
}

int Net::load_model(FILE* fp)
{
    DataReaderFromStdio dr(fp);
    return load_model(dr);
}

int Net::load_model(const char* modelpath)
{
    FILE* fp = fopen(modelpath, "rb");
    if (!fp)
        return -1;
    int ret = load_model(fp);
    fclose(fp);
    return ret;
}

// Returns the number of bytes consumed, or 0 on failure, unlike the stream and file overloads,
// where 0 means success. The reader moves p forward, so p - mem is the amount read.
int Net::load_param(const unsigned char* mem)
{
    if (!mem)
        return 0;
    const unsigned char* p = mem;
    DataReaderFromMemory dr(p);
    if (load_param_bin(dr) != 0)
        return 0;
    return (int)(p - mem);
}

// Follows the same convention as load_param from memory: bytes consumed, not a status code.
int Net::load_model(const unsigned char* mem)
{
    if (!mem)
        return 0;
    const unsigned char* p = mem;
    DataReaderFromMemory dr(p);
    if (load_model(dr) != 0)
        return 0;
    return (int)(p - mem);
}

// Like the three getters below, this refers to the Net's own vector, which clear empties and
// load_param_bin fills again.
const std::vector<int>& Net::input_indexes() const
{
    return input_indexes_;
}

const std::vector<int>& Net::output_indexes() const
{
    return output_indexes_;
}

const std::vector<Blob>& Net::blobs() const
{
    return blobs_;
}

const std::vector<Layer*>& Net::layers() const
{
    return layers_;
}

// The Extractor copies opt now, so later changes to the Net's options do not reach it.
Extractor Net::create_extractor() const
{
    return Extractor(this);
}

namespace {

// Takes the bottom for an in-place layer: shares it when nobody else holds it, else copies.
int takeForInplace(Mat& m)
{
    // A null refcount marks memory the Mat does not own, which must not be overwritten. m itself
    // accounts for one reference; a higher count means that blob_mats, the caller or another
    // extractor still sees the data.
    if (!m.refcount || *m.refcount > 1)
    {
        Mat copy = m.clone();
        if (copy.empty())
            return -100;
        m = copy;
    }
    return 0;
}

} // namespace

// The slots are sized here, so the graph must already be loaded; an Extractor made earlier has
// none and rejects every index.
Extractor::Extractor(const Net* _net) : net(_net), opt(_net->opt)
{
    blob_mats.resize(net->blobs_.size());
    fed.resize(net->blobs_.size(), 0);
}

Extractor::~Extractor()
{
    clear();
}

// The blobs are shared, not duplicated. In-place layers in either extractor still leave the
// other's data alone, because takeForInplace clones a buffer with more than one reference.
Extractor::Extractor(const Extractor& rhs) : net(rhs.net), blob_mats(rhs.blob_mats), fed(rhs.fed), opt(rhs.opt) {}

Extractor& Extractor::operator=(const Extractor& rhs)
{
    if (this != &rhs)
    {
        net = rhs.net;
        blob_mats = rhs.blob_mats;
        fed = rhs.fed;
        opt = rhs.opt;
    }
    return *this;
}

// Drops fed and computed blobs but keeps net, opt and the slots, so the same extractor can serve
// another pass.
void Extractor::clear()
{
    for (size_t i = 0; i < blob_mats.size(); i++)
        blob_mats[i].release();
    for (size_t i = 0; i < fed.size(); i++)
        fed[i] = 0;
}

void Extractor::set_light_mode(bool enable)
{
    opt.lightmode = enable;
}

void Extractor::set_num_threads(int num_threads)
{
    opt.num_threads = num_threads;
}

// Accepts any blob, not just a net input; feeding an intermediate one cuts off the layers before
// it. Results computed earlier are not discarded, so call clear before feeding new data, or
// extract may hand back the old result.
int Extractor::input(int blob_index, const Mat& in)
{
    if (blob_index < 0 || blob_index >= (int)blob_mats.size())
        return -1;
    blob_mats[blob_index] = in;
    fed[blob_index] = 1;
    return 0;
}

int Extractor::extract(int blob_index, Mat& feat, int)
{
    if (!net || !net->model_loaded_ || blob_index < 0 || blob_index >= (int)blob_mats.size())
        return -1;
    Profile* const profile = Profile::get();
    const double passStart = profile ? Profile::nowMs() : 0.0;
    const double passCpu = profile ? Profile::cpuMs() : 0.0;
    double layersMs = 0.0, layersCpu = 0.0;
    // A blob that was fed or already computed is returned without running anything.
    if (blob_mats[blob_index].empty())
    {
        const std::vector<Layer*>& layers = net->layers_;
        const std::vector<Blob>& blobs = net->blobs_;
        // Which layers must run: walk producers back from the wanted blob.
        std::vector<char> need(layers.size(), 0);
        std::vector<char> seen(blobs.size(), 0);
        std::vector<int> stack(1, blob_index);
        while (!stack.empty())
        {
            int b = stack.back();
            stack.pop_back();
            // Several layers may lead back to one blob; it is expanded once. The walk also stops
            // at blobs that already hold data.
            if (seen[b])
                continue;
            seen[b] = 1;
            if (!blob_mats[b].empty())
                continue;
            int p = blobs[b].producer;
            if (p < 0 || layers[p]->typeindex == kInputType)
                return -1; // an input that was not fed
            if (!need[p])
            {
                need[p] = 1;
                stack.insert(stack.end(), layers[p]->bottoms.begin(), layers[p]->bottoms.end());
            }
        }
        // Counts the reads still to come from the layers that will run in this call. A layer
        // naming a blob twice counts twice and is taken off twice below.
        std::vector<int> uses(blobs.size(), 0);
        for (size_t l = 0; l < layers.size(); l++)
        {
            if (need[l])
            {
                for (size_t j = 0; j < layers[l]->bottoms.size(); j++)
                    uses[layers[l]->bottoms[j]]++;
            }
        }
        // Producers precede their readers (checked at load), so index order is execution order.
        for (size_t l = 0; l < layers.size(); l++)
        {
            if (!need[l])
                continue;
            const Layer* layer = layers[l];
            std::vector<Mat> bottoms(layer->bottoms.size());
            for (size_t j = 0; j < layer->bottoms.size(); j++)
            {
                int b = layer->bottoms[j];
                bottoms[j] = blob_mats[b];
                if (bottoms[j].empty())
                    return -1;
                // After its last read a blob is released in light mode, while bottoms[j] keeps the
                // data alive for this layer. That can leave a single reference, which lets an
                // in-place layer work without a clone. Fed blobs stay for later calls, and the
                // target stays because feat is taken from it at the end.
                if (--uses[b] == 0 && opt.lightmode && !fed[b] && b != blob_index)
                    blob_mats[b].release();
            }
            const double layerStart = profile ? Profile::nowMs() : 0.0;
            const double layerCpu = profile ? Profile::cpuMs() : 0.0;
            int ret = 0;
            if (layer->one_blob_only)
            {
                Mat top;
                if (layer->support_inplace)
                {
                    ret = takeForInplace(bottoms[0]);
                    if (ret == 0)
                        ret = layer->forward_inplace(bottoms[0], opt);
                    // The result lives in the same buffer as the bottom, so top is just another
                    // reference to it.
                    top = bottoms[0];
                }
                else
                {
                    ret = layer->forward(bottoms[0], top, opt);
                }
                if (ret == 0)
                    blob_mats[layer->tops[0]] = top;
            }
            else
            {
                std::vector<Mat> tops;
                if (layer->support_inplace)
                {
                    for (size_t j = 0; j < bottoms.size() && ret == 0; j++)
                        ret = takeForInplace(bottoms[j]);
                    if (ret == 0)
                        ret = layer->forward_inplace(bottoms, opt);
                    // An in-place layer returns as many blobs as it took, so the size check below
                    // fails when its bottoms and tops differ in number.
                    tops = bottoms;
                }
                else
                {
                    tops.resize(layer->tops.size());
                    ret = layer->forward(bottoms, tops, opt);
                }
                if (ret == 0 && tops.size() != layer->tops.size())
                    ret = -1;
                for (size_t j = 0; ret == 0 && j < tops.size(); j++)
                    blob_mats[layer->tops[j]] = tops[j];
            }
            if (ret != 0)
                return ret;
            if (profile)
            {
                // The time includes any clone made for in-place work and the storing of the
                // result.
                const double ms = Profile::nowMs() - layerStart, cpu = Profile::cpuMs() - layerCpu;
                profile->add(net, (int)l, layer->type, blob_mats[layer->tops[0]], ms, cpu);
                layersMs += ms;
                layersCpu += cpu;
            }
        }
    }
    // Books what is left of the pass after subtracting the layers, such as the walk over the
    // graph. A call answered from a stored blob is recorded too, whereas the error returns above
    // skip it.
    if (profile)
        profile->add(net, -1, "(pass)", Mat(), Profile::nowMs() - passStart - layersMs,
                     Profile::cpuMs() - passCpu - layersCpu);
    feat = blob_mats[blob_index];
    // A layer can report success and still leave its top empty; that counts as a failure here.
    return feat.empty() ? -1 : 0;
}

} // namespace ncnn
