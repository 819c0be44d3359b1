// Copying a 1 GiB file with the file-system service beside `cp` of the same file into the same
// folder: a dense file (every byte written) and a sparse one (1 GiB long, 64 MiB of data), with the
// room each copy takes on disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <vector>

#include "foundation/file_system.hpp"

namespace {

constexpr qint64 kGiB = qint64(1) << 30;
constexpr qint64 kMiB = qint64(1) << 20;

// `data` bytes written in 16 pieces spread over a file of `size` bytes (all of it when they are equal).
QString makeFile(const QTemporaryDir& dir, const char* name, qint64 size, qint64 data) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (::ftruncate(fd, size) != 0) std::abort();
  std::vector<char> chunk(size_t(kMiB), 'd');
  const qint64 piece = data / 16, stride = size / 16;
  for (qint64 i = 0; i < 16; ++i)
    for (qint64 done = 0; done < piece; done += kMiB)
      if (::pwrite(fd, chunk.data(), chunk.size(), i * stride + done) != qint64(chunk.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
  return path;
}

struct Files {
  QTemporaryDir dir;
  QString dense = makeFile(dir, "dense.bin", kGiB, kGiB);
  QString sparse = makeFile(dir, "sparse.img", kGiB, 64 * kMiB);
};

Files& files() {
  static Files f;
  return f;
}

double allocatedMiB(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return double(st.st_blocks) * 512 / double(kMiB);
}

template <class Copy>
void run(benchmark::State& state, const QString& source, Copy copy) {
  const QString into = files().dir.filePath(QStringLiteral("into"));
  const QString made = into + QLatin1Char('/') + navrillo::FileSystemService::lastComponent(source);
  double room = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QDir(into).removeRecursively();
    QDir().mkpath(into);
    ::sync();
    state.ResumeTiming();
    if (!copy(source, into)) state.SkipWithError("the copy failed");
    state.PauseTiming();
    room = allocatedMiB(made);
    state.ResumeTiming();
  }
  state.counters["MiB_on_disk"] = room;
  state.SetBytesProcessed(state.iterations() * kGiB);
}

bool service(const QString& source, const QString& into) {
  return bool(navrillo::FileSystemService::copy({source}, into));
}

bool cp(const QString& source, const QString& into) {
  const QByteArray cmd = "cp '" + QFile::encodeName(source) + "' '" + QFile::encodeName(into) + "/'";
  return std::system(cmd.constData()) == 0;
}

void ServiceDense(benchmark::State& state) { run(state, files().dense, service); }
void CpDense(benchmark::State& state) { run(state, files().dense, cp); }
void ServiceSparse(benchmark::State& state) { run(state, files().sparse, service); }
void CpSparse(benchmark::State& state) { run(state, files().sparse, cp); }

BENCHMARK(ServiceDense)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CpDense)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ServiceSparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CpSparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
