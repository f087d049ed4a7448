// The camera bubble's state: the shape, the chosen camera and its running stream (or the error shown
// instead), hover, and the grip's resize, which sends at most one `resize_camera` per animation frame.
import {
  onCameraDevice,
  onCameraShape,
  resizeCamera,
  setCamera,
  setCameraShape,
  trackEvent,
  type CameraShape,
  type Unsubscribe,
} from "../../bridge";
import { ViewStore } from "../../shell/store";
import { cameraErrorText, gripSize, labelOf, normaliseDevice, normaliseShape, sizeWord } from "./model";

export interface CameraState {
  shape: CameraShape;
  /** The chosen camera: null for the default, "label:<name>", or a media device id. */
  device: string | null;
  stream: MediaStream | null;
  /** Shown in place of the picture. */
  error: string | null;
  hover: boolean;
  resizing: boolean;
}

/** The page's media interface as the bubble uses it (navigator.mediaDevices, or a stand-in). */
export interface MediaAccess {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
  addEventListener?(type: "devicechange", listener: () => void): void;
  removeEventListener?(type: "devicechange", listener: () => void): void;
}

/** Animation frames (window.requestAnimationFrame, or a stand-in). */
export interface Frames {
  request(callback: () => void): number;
  cancel(id: number): void;
}

function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

const ignore = () => {};

export class CameraStore extends ViewStore<CameraState> {
  private generation = 0;
  private ended = false;
  private grip: { start: number; w0: number; last: number; frame: number | null } | null = null;
  private unsubscribe: Unsubscribe[] = [];

  constructor(
    params: { shape?: string | null; device?: string | null },
    private readonly media: MediaAccess | undefined,
    private readonly frames: Frames,
  ) {
    super({
      shape: normaliseShape(params.shape),
      device: normaliseDevice(params.device),
      stream: null,
      error: null,
      hover: false,
      resizing: false,
    });
  }

  /** Starts the camera and listens to the backend; the returned function ends the view. */
  start = (): (() => void) => {
    this.ended = false;
    void this.openCamera();
    onCameraShape((shape) => this.set({ shape: normaliseShape(shape) })).then(this.keep, ignore);
    onCameraDevice((device) => this.setDevice(device)).then(this.keep, ignore);
    this.media?.addEventListener?.("devicechange", this.deviceChange);
    return this.end;
  };

  /** A device from the backend: "" is the default camera; the same device again changes nothing. */
  setDevice = (device: string | null): void => {
    const next = normaliseDevice(device);
    if (next === this.state.device && this.state.error === null) return;
    this.set({ device: next });
    void this.openCamera();
  };

  /** A shape button: the bubble changes at once, and the backend re-shapes the window. */
  chooseShape = (shape: CameraShape): void => {
    this.set({ shape });
    setCameraShape(shape).catch(ignore);
  };

  close = (): void => {
    setCamera(false).catch(ignore);
  };

  setHover = (hover: boolean): void => {
    if (hover !== this.state.hover) this.set({ hover });
  };

  gripDown = (screenX: number, width: number): void => {
    this.grip = { start: screenX, w0: width, last: width, frame: null };
    this.set({ resizing: true });
  };

  gripMove = (screenX: number): void => {
    const grip = this.grip;
    if (!grip) return;
    const size = gripSize(grip.w0, grip.start, screenX);
    if (size === grip.last) return;
    grip.last = size;
    if (grip.frame !== null) return;
    grip.frame = this.frames.request(() => {
      grip.frame = null;
      resizeCamera(grip.last).catch(ignore);
    });
  };

  gripUp = (): void => {
    const grip = this.grip;
    if (!grip) return;
    this.grip = null;
    if (grip.frame !== null) this.frames.cancel(grip.frame);
    this.set({ resizing: false });
    resizeCamera(grip.last).catch(ignore);
    trackEvent("app_camera_resized", { size: sizeWord(grip.last) });
  };

  private keep = (unsubscribe: Unsubscribe): void => {
    if (this.ended) unsubscribe();
    else this.unsubscribe.push(unsubscribe);
  };

  private end = (): void => {
    this.ended = true;
    this.generation++;
    for (const u of this.unsubscribe.splice(0)) u();
    this.media?.removeEventListener?.("devicechange", this.deviceChange);
    if (this.grip?.frame != null) this.frames.cancel(this.grip.frame);
    this.grip = null;
    stopTracks(this.state.stream);
    this.state = { ...this.state, stream: null };
  };

  // A camera plugged in again while the bubble shows an error: try once more.
  private deviceChange = (): void => {
    if (this.state.error !== null && !this.ended) void this.openCamera();
  };

  private async openCamera(): Promise<void> {
    const generation = ++this.generation;
    const current = (): boolean => generation === this.generation && !this.ended;
    stopTracks(this.state.stream);
    this.set({ stream: null, error: null });
    const device = this.state.device;
    const name = labelOf(device);
    let stream: MediaStream | null = null;
    const exact = device !== null && name === null ? device : null;
    try {
      if (!this.media) throw new Error(DEFAULT_MEDIA_ERROR);
      stream = await this.media.getUserMedia({ video: exact ? { deviceId: { exact } } : true, audio: false });
      if (name !== null) {
        const devices = await this.media.enumerateDevices();
        const found = devices.find((d) => d.kind === "videoinput" && d.label === name);
        if (!found) throw new Error(`${name} is not connected`);
        const running = stream.getVideoTracks()[0]?.getSettings().deviceId;
        if (found.deviceId !== running) {
          stopTracks(stream);
          stream = null;
          stream = await this.media.getUserMedia({ video: { deviceId: { exact: found.deviceId } }, audio: false });
        }
      }
    } catch (err) {
      stopTracks(stream);
      if (current()) this.set({ error: cameraErrorText(err, exact !== null) });
      return;
    }
    if (!current()) {
      stopTracks(stream);
      return;
    }
    // A camera unplugged while it shows: its track ends, and the bubble says so.
    for (const track of stream.getVideoTracks()) {
      track.addEventListener("ended", () => {
        if (!current() || this.state.stream !== stream) return;
        stopTracks(stream);
        this.set({ stream: null, error: `${name ?? (track.label || "The camera")} is not connected` });
      });
    }
    this.set({ stream });
  }
}

const DEFAULT_MEDIA_ERROR = "This window cannot open a camera";
