#include "shell/linux/rtc/media_chains.h"

namespace kinlet::shell::rtc {

std::string microphone_chain(const std::optional<VoiceProcessing>& processing, unsigned ssrc) {
  std::string chain = "audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! ";
  if (processing) {
    chain += "webrtcdsp probe=" + processing->probe_name +
             " echo-cancel=" + (processing->echo_cancel ? "true" : "false") +
             " noise-suppression=true gain-control=true ! audioconvert ! ";
  }
  chain += "volume name=mute ! opusenc audio-type=voice bitrate=32000 ! rtpopuspay pt=" +
           std::to_string(kOpusPayload) + " ssrc=" + std::to_string(ssrc) +
           " ! capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=" +
           std::to_string(kOpusPayload) + ",clock-rate=48000,encoding-params=(string)2,ssrc=(uint)" +
           std::to_string(ssrc) + "\"";
  return chain;
}

std::string camera_chain(int width, int height, int frame_rate, unsigned ssrc) {
  const std::string size = "width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                           ",framerate=" + std::to_string(frame_rate) + "/1";
  return "videoconvert ! videoscale ! videorate ! video/x-raw,format=I420," + size +
         " ! videobalance name=blank ! tee name=split "
         "split. ! queue max-size-buffers=2 leaky=downstream ! vp8enc deadline=1 cpu-used=8 "
         "target-bitrate=300000 keyframe-max-dist=45 error-resilient=partitions ! rtpvp8pay pt=" +
         std::to_string(kVp8Payload) + " ssrc=" + std::to_string(ssrc) +
         " ! capsfilter caps=\"application/x-rtp,media=video,encoding-name=VP8,payload=" +
         std::to_string(kVp8Payload) + ",clock-rate=90000," + kVideoFeedback + ",ssrc=(uint)" +
         std::to_string(ssrc) +
         "\" "
         "split. ! queue max-size-buffers=1 leaky=downstream ! jpegenc quality=70 ! "
         "appsink name=local_frames sync=false async=false max-buffers=2 drop=true";
}

std::string screen_sender_chain(unsigned ssrc) {
  // cpu-used 16 and two threads hold 10 fps at 1920x1080 on two cores. Key frames come on request;
  // one every 10 s besides is the floor for a receiver whose requests go unheard (frequent ones blur
  // text that moves).
  return "queue max-size-buffers=1 leaky=downstream ! vp8enc name=screen_encoder deadline=1 cpu-used=16 "
         "threads=2 end-usage=cbr target-bitrate=" +
         std::to_string(kScreenBitrate) +
         " undershoot=95 keyframe-max-dist=100 error-resilient=partitions ! rtpvp8pay pt=" +
         std::to_string(kVp8Payload) + " ssrc=" + std::to_string(ssrc) +
         " ! capsfilter caps=\"application/x-rtp,media=video,encoding-name=VP8,payload=" +
         std::to_string(kVp8Payload) + ",clock-rate=90000," + kVideoFeedback + ",ssrc=(uint)" +
         std::to_string(ssrc) + "\"";
}

std::string screen_capture_chain() {
  // Every source is brought to the screen's steady rate: a faster one loses frames, one that sends
  // only when something changed (a desktop portal's stream, whose frames have no duration) has its
  // last frame repeated, which also gives a key frame to a viewer that asks while the screen is still.
  // A capture joins the call's pipeline long after its start: without skip-to-first the rate would
  // first fill all that time with copies of the first frame, a burst that holds the new share back
  // by about as long as the call has lasted.
  return "videorate skip-to-first=true max-rate=" + std::to_string(kScreenFrameRate) +
         " ! capsfilter caps=\"video/x-raw,framerate=" + std::to_string(kScreenFrameRate) +
         "/1\" ! videoconvert ! videoscale ! capsfilter "
         "caps=\"video/x-raw,format=I420,pixel-aspect-ratio=1/1,"
         "width=(int)[16," +
         std::to_string(kScreenMaxWidth) + "],height=(int)[16," + std::to_string(kScreenMaxHeight) + "]\"";
}

std::string shown_screen_chain() {
  return "queue max-size-buffers=2 leaky=downstream ! videoconvert ! videoscale ! "
         "capsfilter caps=\"video/x-raw,format=BGRx,pixel-aspect-ratio=1/1,width=(int)[1,3840],"
         "height=(int)[1,3840]\" ! "
         "appsink name=screen_frames sync=false async=false max-buffers=1 drop=true";
}

std::string played_audio_chain(bool through_echo_probe) {
  return std::string("queue max-size-time=200000000 ! audioconvert ! audioresample") +
         (through_echo_probe ? " name=played" : " ! pulsesink name=speaker async=false");
}

std::string shown_video_chain() {
  return "queue max-size-buffers=2 leaky=downstream ! videoconvert ! jpegenc quality=70 ! "
         "appsink name=remote_frames sync=false async=false max-buffers=2 drop=true";
}

}  // namespace kinlet::shell::rtc
