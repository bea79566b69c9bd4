#pragma once
// The send's coordinator: its steps are the source, the account request, the
// chunk run, the descriptor and the completion notice.

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/uChunkProcessor.h"
#include "net/uWebService.h"
#include "transfer/uQzCoordinator.h"
#include "transfer/uQzoInfoFile.h"

namespace brevant {

class TSendChunkRun;
struct TSendSource;

class TQzUploader : public TQzCoordinator {
public:
    TQzUploader();
    TUploadFileInfo FileInfo;

protected:
    void DoWork() override;

private:
    // The codec named by the send, keyed with its password for this send alone.
    std::shared_ptr<IChunkProcerssor> KeyedCodec();
    void NoteSource(const TSendSource& Source);
    TQzoInfoFile NewDescriptor(const TSendSource& Source, std::int64_t ChunkSize, IChunkProcerssor& Codec);
    void AskForAccount(TSendChunkRun& Run);
    void StoreDescriptor(TSendChunkRun& Run, const TQzoInfoFile& Descriptor);
    void NotifyCompletion(const TFTPAccountInfo& Account);
    // Once the service has handed out an account it holds the credits for
    // this send: every way out but success tells it the upload is cancelled.
    void SendCancelNotice(TSendChunkRun& Run);
    // A cancel notice that did not reach the service waits for the next chance.
    void KeepCancelNotice(const std::string& PickupCode);
};

}  // namespace brevant
