#pragma once
// The pickup's coordinator: its steps are the descriptor check, the target,
// the chunk run and the finish.

#include <memory>
#include <string>

#include "codecs/uChunkProcessor.h"
#include "net/uWebService.h"
#include "transfer/uQzCoordinator.h"

namespace brevant {

class TPickupFiles;
struct TPickupDescriptor;

class TQzDownloader : public TQzCoordinator {
public:
    TQzDownloader();
    std::string FileName;  // the target path, set during the download
    std::string DownloadFileID;
    // The folder the front end chose; PickupFolder says where the file goes.
    std::string ChosenFolder;
    // A tar of several files is unpacked into a folder once received.
    bool Unpack = true;

protected:
    void DoWork() override;

private:
    // The codec of the descriptor, keyed with the password the user gives
    // for this pickup alone; a declined prompt ends the pickup ("No password").
    std::shared_ptr<IChunkProcerssor> KeyedCodec(const std::shared_ptr<IChunkProcerssor>& Codec);
    // The folder and the name the file is written to; asks before replacing
    // a file when AskToReplace, else takes a free numbered name.
    bool ChooseTarget(const TDownloadFileInfo& Info, bool AskToReplace);
    void OpenFiles(TPickupFiles& Files, const TPickupDescriptor& Descriptor);
    void Finish(TPickupFiles& Files, bool Replace, bool WithPassword, const TDownloadFileInfo& Info);
    // The received tar into a folder named after SentName. A tar that cannot
    // be unpacked stays as it arrived and the outcome says why: the pickup
    // itself is done.
    void UnpackTar(const std::string& SentName);
};

}  // namespace brevant
