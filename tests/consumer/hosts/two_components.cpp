// A host with two components on two threads, each with a delivery of its
// own that its thread pumps: each packs and unpacks its own files, and
// gets its own events alone.
#include <zabalko/zabalko.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host_support.h"

using namespace zabalko;

namespace {

// Counts events that came on the wrong thread. Atomic because both threads may add to it.
std::atomic<int> gForeign{0};

// One full pack and unpack on the calling thread. k keeps the file names and the noise of the two
// runs apart, since they share one folder.
void RoundTrip(const std::string& dir, int k)
{
    const std::thread::id me = std::this_thread::get_id();
    auto delivery = std::make_shared<TDelivery>();
    TZabalko z;
    z.SetDelivery(delivery);
    const std::string file = dir + "/file" + std::to_string(k);
    const std::string content = Noise(2 << 20, static_cast<unsigned>(k));
    WriteFile(file, content);
    z.SetArchiveFile(dir + "/t" + std::to_string(k) + ".zlb");
    z.SetFilesToCompress({file});
    std::optional<int> result;
    // The trailing auto... lets one lambda serve both progress events, whatever arguments follow
    // the name.
    const auto event = [&](TZabalko&, const std::string&, auto...) {
        if (std::this_thread::get_id() != me)
            ++gForeign;
    };
    z.SetOnCompress(event);
    z.SetOnDeCompress(event);
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { result = r; });
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
    z.Compress();
    while (!result)
        delivery->Pump(50);
    Check(*result == crOK, "packed " + std::to_string(k));
    // Without this the second loop would end at once on the packing's result.
    result.reset();
    const std::string out = dir + "/out" + std::to_string(k);
    z.SetExtractDir(out);
    z.DeCompress();
    while (!result)
        delivery->Pump(50);
    Check(*result == drOK, "unpacked " + std::to_string(k));
    // A single packed file is stored without its folder, so dir/file1 comes back as out1/file1.
    Check(ReadFile(out + "/file" + std::to_string(k)) == content, "the same bytes " + std::to_string(k));
}

}  // namespace

int main(int argc, char** argv)
{
    Check(argc == 2, "a folder to work in");
    const std::string dir = argv[1];
    std::thread a([&] { RoundTrip(dir, 1); });
    std::thread b([&] { RoundTrip(dir, 2); });
    a.join();
    b.join();
    Check(gForeign.load() == 0, "every event on its own component's thread");
    // Each component was given its own delivery, so the shared one must have had nothing to hand
    // out.
    Check(!CheckSynchronize(), "nothing in the process-wide delivery");
    return 0;
}
