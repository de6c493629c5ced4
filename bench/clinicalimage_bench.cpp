// The clinical photo store and its JPEG conversion against the tools a
// person would use for the same job: importing a 4 MB photo against cp +
// sha256sum + sync, PNG and HEIC conversion against ImageMagick and
// libheif's heif-convert. Each benchmark follows its baseline and reports
// "vs_baseline", its time as a multiple of the baseline's in the same run.
// The memory benchmarks report how much the resident set grows while one
// photo is imported, for a small and a large photo. The model-photo
// benchmark reports how many fewer bytes a 12-megapixel photo puts into a
// model request once prepared for each provider.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clinicalimage/convert/jpeg_converter_factory.h"
#include "clinicalimage/convert/model_photo.h"
#include "clinicalimage/photo_files.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index.h"
#include "core/context.h"
#include "core/file.h"
#include "core/result.h"
#include "platform/look_path.h"
#include "platform/run_command.h"
#include "sql/database.h"
#include "support/baseline.h"
#include "support/resident_memory.h"
#include "support/temp_folder.h"

namespace corvane::bench {
namespace {

using clinicalimage::store::ImageStore;

constexpr std::size_t kPhotoBytes = 4'000'000;
constexpr int kImports = 20;

// Marks the benchmark skipped when setup failed; true when it must return.
bool Failed(benchmark::State& state, const Status& status) {
  if (status) return false;
  state.SkipWithError(status.error().message().c_str());
  return true;
}

// The first of the named programs found on $PATH.
Result<std::string> FindTool(std::initializer_list<const char*> names) {
  Result<std::string> found = Error("no program found");
  for (const char* name : names) {
    found = platform::LookPath(name, platform::ProcessSearchPath());
    if (found) return found;
  }
  return found;
}

// Runs a tool to completion; a non-zero exit is an error.
Status Run(const std::string& program, const std::vector<std::string>& args) {
  Result<int> exit =
      platform::RunCommand(Context::Background(), program, args, std::chrono::milliseconds::zero());
  if (!exit) return exit.error();
  if (*exit != 0) return Error(program + " exited with status " + std::to_string(*exit));
  return OkStatus();
}

std::string PhotoPath(const TempFolder& folder, int n) {
  return folder.Sub("inbox/photo-" + std::to_string(n) + ".jpg");
}

// kImports distinct 4 MB JPEGs in folder/inbox, named photo-<n>.jpg.
Status WritePhotos(const TempFolder& folder) {
  const std::string base = MakePhotoJPEG(2048, 1536, 90);
  CORVANE_RETURN_IF_ERROR(MkdirAll(folder.Sub("inbox"), 0700));
  for (int n = 0; n < kImports; ++n) {
    CORVANE_RETURN_IF_ERROR(
        WriteFileAtomic(PhotoPath(folder, n), SizedJPEGVariant(base, kPhotoBytes, n), 0600));
  }
  return OkStatus();
}

// A migrated index and store in folder/store.
struct OpenedStore {
  std::unique_ptr<sql::Database> db;
  std::unique_ptr<ImageStore> store;
};

Result<OpenedStore> OpenStore(const TempFolder& folder) {
  CORVANE_RETURN_IF_ERROR(MkdirAll(folder.Sub("store"), 0700));
  Result<std::unique_ptr<sql::Database>> db =
      clinicalimage::store::Open(folder.Sub("store/ClinicalImages.sqlite"));
  if (!db) return db.error();
  OpenedStore opened{std::move(*db), nullptr};
  Result<std::unique_ptr<ImageStore>> store =
      ImageStore::Open(Context::Background(), folder.Sub("store"), *opened.db);
  if (!store) return store.error();
  opened.store = std::move(*store);
  return opened;
}

// --- Importing a photo -------------------------------------------------------

void BM_ImportBaseline(benchmark::State& state) {
  TempFolder folder;
  Result<std::string> cp = FindTool({"cp"});
  Result<std::string> sha256sum = FindTool({"sha256sum"});
  Result<std::string> sync = FindTool({"sync"});
  for (const auto* tool : {&cp, &sha256sum, &sync}) {
    if (!*tool) return state.SkipWithError(tool->error().message().c_str());
  }
  if (Failed(state, WritePhotos(folder)) || Failed(state, MkdirAll(folder.Sub("copies"), 0700))) {
    return;
  }
  int n = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    const std::string copy = folder.Sub("copies/photo-" + std::to_string(n) + ".jpg");
    Status done = Run(*cp, {PhotoPath(folder, n++), copy});
    if (done) done = Run(*sha256sum, {copy});
    if (done) done = Run(*sync, {copy});
    if (Failed(state, done)) break;
  }
  RecordBaseline(state, "import", started);
}
BENCHMARK(BM_ImportBaseline)->Iterations(kImports)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ImportOriginal(benchmark::State& state) {
  TempFolder folder;
  if (Failed(state, WritePhotos(folder))) return;
  Result<OpenedStore> opened = OpenStore(folder);
  if (!opened) return state.SkipWithError(opened.error().message().c_str());
  const Context ctx = Context::Background();
  int n = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    clinicalimage::store::OriginalMetadata metadata;
    metadata.original_filename = "photo.jpg";
    Result<clinicalimage::store::ImageObject> object =
        opened->store->ImportOriginal(ctx, PhotoPath(folder, n++), metadata);
    if (!object) {
      state.SkipWithError(object.error().message().c_str());
      break;
    }
  }
  CompareWithBaseline(state, "import", started);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_ImportOriginal)->Iterations(kImports)->UseRealTime()->Unit(benchmark::kMillisecond);

// How far the resident set rises above its level before one import of a
// photo of state.range(0) MB. Streaming keeps it flat as photos grow.
void BM_ImportPeakMemory(benchmark::State& state) {
  TempFolder folder;
  const std::string photo = folder.Sub("large.jpg");
  {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1'000'000;
    if (Failed(state, WriteFileAtomic(
                          photo, SizedJPEGVariant(MakePhotoJPEG(640, 480, 90), bytes, 0), 0600))) {
      return;
    }
  }
  Result<OpenedStore> opened = OpenStore(folder);
  if (!opened) return state.SkipWithError(opened.error().message().c_str());
  int64_t growth = 0;
  for (auto _ : state) {
    if (!ResetPeakResident()) return state.SkipWithError("cannot reset the peak resident set");
    const int64_t before = ResidentKiB();
    Result<clinicalimage::store::ImageObject> object =
        opened->store->ImportOriginal(Context::Background(), photo, {});
    if (!object) return state.SkipWithError(object.error().message().c_str());
    growth = PeakResidentKiB() - before;
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(growth);
}
BENCHMARK(BM_ImportPeakMemory)->Arg(4)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Converting to JPEG ------------------------------------------------------

// A 12-megapixel photo of the given kind written once per process.
struct Source {
  TempFolder folder;
  std::string path;
  Status status;
};

const Source& TwelveMegapixel(const std::string& name) {
  static Source png, heic;
  Source& source = name == "png" ? png : heic;
  if (source.path.empty()) {
    source.path = source.folder.Sub("photo." + name);
    const std::string bytes = name == "png" ? MakePhotoPNG(4000, 3000) : MakePhotoHEIC(4032, 3024);
    source.status = bytes.empty() ? Status(Error("libheif has no HEVC encoder here"))
                                  : WriteFileAtomic(source.path, bytes, 0600);
  }
  return source;
}

// Runs tool args... source out.jpg per iteration, recorded as the baseline
// of `name`.
void RunToolBaseline(benchmark::State& state, const std::string& name, const Source& source,
                     const Result<std::string>& tool, std::vector<std::string> args) {
  if (Failed(state, source.status)) return;
  if (!tool) return state.SkipWithError(tool.error().message().c_str());
  args.push_back(source.path);
  args.push_back(source.folder.Sub("out.jpg"));
  const auto started = Clock::now();
  for (auto _ : state) {
    if (Failed(state, Run(*tool, args))) break;
  }
  RecordBaseline(state, name, started);
}

void RunConverter(benchmark::State& state, const std::string& name, const Source& source) {
  if (Failed(state, source.status)) return;
  const Context ctx = Context::Background();
  const clinicalimage::convert::JPEGConverterChoice choice =
      clinicalimage::convert::NewJPEGConverter(ctx);
  const auto started = Clock::now();
  for (auto _ : state) {
    Result<clinicalimage::convert::JPEGConversion> jpeg =
        choice.converter->ConvertToJPEG(ctx, source.path);
    if (!jpeg) {
      state.SkipWithError(jpeg.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(jpeg->data.data());
  }
  CompareWithBaseline(state, name, started);
}

void BM_PngToJpegImageMagick(benchmark::State& state) {
  // Debian's own binary name first: "convert" may be a wrapper script.
  RunToolBaseline(state, "png", TwelveMegapixel("png"), FindTool({"convert-im6.q16", "convert"}),
                  {"-quality", "95"});
}
BENCHMARK(BM_PngToJpegImageMagick)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PngToJpeg(benchmark::State& state) { RunConverter(state, "png", TwelveMegapixel("png")); }
BENCHMARK(BM_PngToJpeg)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HeicToJpegHeifConvert(benchmark::State& state) {
  RunToolBaseline(state, "heic", TwelveMegapixel("heic"), FindTool({"heif-convert"}),
                  {"--quiet", "-q", "95"});
}
BENCHMARK(BM_HeicToJpegHeifConvert)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HeicToJpeg(benchmark::State& state) {
  RunConverter(state, "heic", TwelveMegapixel("heic"));
}
BENCHMARK(BM_HeicToJpeg)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- A photo sent to a model ------------------------------------------------

// The bytes a 12-megapixel camera JPEG (quality 92, about what phones write)
// puts into a model request, before (the file as it is, Base64) and after
// preparation for each provider; the time is the preparation's.
// Counters: before_bytes, after_bytes and fewer (before / after).
void BM_PhotoForModel(benchmark::State& state) {
  static const std::string kPhoto = MakePhotoJPEG(4000, 3000, 92);
  const auto reader = static_cast<clinicalimage::convert::PhotoReader>(state.range(0));
  const char* names[] = {"anthropic", "openai", "gemini", "ollama"};
  state.SetLabel(names[state.range(0)]);
  size_t sent = 0;
  for (auto _ : state) {
    Result<clinicalimage::convert::ModelPhoto> prepared =
        clinicalimage::convert::PrepareModelPhoto(kPhoto, reader);
    if (!prepared) {
      state.SkipWithError(prepared.error().message().c_str());
      break;
    }
    sent = prepared->data.size();
    benchmark::DoNotOptimize(prepared->data.data());
  }
  auto base64 = [](size_t n) { return static_cast<double>((n + 2) / 3 * 4); };
  state.counters["before_bytes"] = base64(kPhoto.size());
  state.counters["after_bytes"] = base64(sent);
  if (sent > 0) state.counters["fewer"] = base64(kPhoto.size()) / base64(sent);
}
BENCHMARK(BM_PhotoForModel)
    ->DenseRange(0, 3)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
