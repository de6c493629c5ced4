// Dictation: recording from the microphone (the mic button starts and
// stops it), the live level meter drawn on the waveform canvas, and sending
// the finished recording as a voice turn.

import { el, errorMessage, readAsDataUrl } from './dom.js';
import { sendMessage } from './chat.js';
import { dictationRefusal, explainDictationRefusal } from './local_mode.js';

// Waveform tuning: analyser window, how often a level is taken, and how a
// level is mapped, smoothed and kept.
const kWave = {
  fftSize: 1024,
  smoothing: 0.82,
  sampleEveryMs: 42,
  noiseFloor: 0.012,
  gain: 6.5,
  keepPrevious: 0.58,
  takeNew: 0.42,
  minLevel: 0.015,
  historyLength: 300,
  maxHalfHeight: 0.43,
};

// The recording in progress; nothing outlives the tab.
const state = {
  recording: false,
  recorder: null,
  stream: null,
  chunks: [],
  recordedType: 'audio/webm',
  wave: null,
};

// ---------- Capture ----------

function chooseRecordingType() {
  if (MediaRecorder.isTypeSupported('audio/webm')) return 'audio/webm';
  if (MediaRecorder.isTypeSupported('audio/mp4')) return 'audio/mp4';
  return '';
}

function setRecordingUi(on) {
  el.mic.classList.toggle('recording', on);
  el.mic.setAttribute('aria-label', on ? 'Stop and send voice recording' : 'Start voice recording');
  el.waveform.classList.toggle('recording', on);
}

function resetCapture() {
  if (state.stream) state.stream.getTracks().forEach((track) => track.stop());
  stopWaveform();
  state.recording = false;
  state.recorder = null;
  state.stream = null;
  state.chunks = [];
  setRecordingUi(false);
}

async function startRecording() {
  state.recording = true;  // set at once, so a second click cannot start twice
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    state.stream = stream;
    const type = chooseRecordingType();
    const recorder = type ? new MediaRecorder(stream, { mimeType: type }) : new MediaRecorder(stream);
    state.recordedType = type || 'audio/webm';
    state.chunks = [];
    recorder.addEventListener('dataavailable', (event) => {
      if (event.data && event.data.size > 0) state.chunks.push(event.data);
    });
    recorder.addEventListener('stop', () => finishRecording(recorder));
    state.recorder = recorder;
    recorder.start();
    setRecordingUi(true);
    startWaveform(stream);
  } catch (err) {
    alert('Microphone access error: ' + errorMessage(err));
    resetCapture();
  }
}

function stopRecording() {
  if (!state.recorder) return;
  if (state.recorder.state !== 'inactive') state.recorder.stop();
  if (state.stream) state.stream.getTracks().forEach((track) => track.stop());
  stopWaveform();
  setRecordingUi(false);
}

async function finishRecording(recorder) {
  const blob = new Blob(state.chunks, { type: state.recordedType });
  if (state.recorder === recorder) {
    state.recording = false;
    state.recorder = null;
    state.stream = null;
    state.chunks = [];
  }
  try {
    const dataUrl = await readAsDataUrl(blob);
    await sendMessage('Voice Message', dataUrl);
  } catch (err) {
    alert('Microphone access error: ' + errorMessage(err));
  }
}

export function toggleMicrophone() {
  // Nothing is recorded that nobody may hear.
  if (!state.recording && dictationRefusal()) {
    explainDictationRefusal();
    return;
  }
  if (!state.recording) {
    startRecording();
  } else if (state.recorder) {
    stopRecording();
  }
}

// Exit: a recording in progress is dropped, not sent.
export function abandonRecording() {
  if (state.recorder) resetCapture();
}

// ---------- Waveform ----------

function startWaveform(stream) {
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  const context = new AudioContextClass();
  const analyser = context.createAnalyser();
  analyser.fftSize = kWave.fftSize;
  analyser.smoothingTimeConstant = kWave.smoothing;
  context.createMediaStreamSource(stream).connect(analyser);
  state.wave = {
    context,
    analyser,
    samples: new Uint8Array(analyser.fftSize),
    history: [],
    shown: 0,
    lastSample: 0,
    frame: 0,
  };
  const tick = (now) => {
    const wave = state.wave;
    if (!wave) return;
    if (now - wave.lastSample >= kWave.sampleEveryMs) {
      wave.lastSample = now;
      sampleLevel(wave);
    }
    drawWaveform(wave.history);
    wave.frame = requestAnimationFrame(tick);
  };
  state.wave.frame = requestAnimationFrame(tick);
}

function sampleLevel(wave) {
  wave.analyser.getByteTimeDomainData(wave.samples);
  let sum = 0;
  for (const byte of wave.samples) {
    const value = (byte - 128) / 128;
    sum += value * value;
  }
  const rms = Math.sqrt(sum / wave.samples.length);
  const level = Math.min(1, Math.max(0, (rms - kWave.noiseFloor) * kWave.gain));
  wave.shown = kWave.keepPrevious * wave.shown + kWave.takeNew * level;
  wave.history.push(Math.max(kWave.minLevel, wave.shown));
  if (wave.history.length > kWave.historyLength) wave.history.shift();
}

function stopWaveform() {
  const wave = state.wave;
  state.wave = null;
  if (!wave) return;
  cancelAnimationFrame(wave.frame);
  wave.context.close().catch(() => {});
  drawWaveform([]);
}

// The level history as a band mirrored around the middle line, newest at
// the right, fading in from the left.
export function drawWaveform(history) {
  const canvas = el.waveform;
  const ctx = canvas.getContext('2d');
  const { width, height } = canvas;
  const middle = height / 2;
  ctx.clearRect(0, 0, width, height);
  if (history.length < 2) {
    // At rest: a faint middle line, so the control reads as a level meter.
    ctx.fillStyle = 'rgba(76, 217, 100, 0.35)';
    ctx.fillRect(0, middle - 2, width, 4);
    return;
  }

  const step = width / (kWave.historyLength - 1);
  const firstX = width - (history.length - 1) * step;
  const half = (level) => level * height * kWave.maxHalfHeight;

  ctx.beginPath();
  history.forEach((level, i) => {
    const x = firstX + i * step;
    if (i === 0) ctx.moveTo(x, middle - half(level));
    else ctx.lineTo(x, middle - half(level));
  });
  for (let i = history.length - 1; i >= 0; i--) {
    ctx.lineTo(firstX + i * step, middle + half(history[i]));
  }
  ctx.closePath();

  const gradient = ctx.createLinearGradient(0, 0, width, 0);
  gradient.addColorStop(0, 'rgba(76, 217, 100, 0)');
  gradient.addColorStop(0.14, 'rgba(76, 217, 100, 0.32)');
  gradient.addColorStop(0.55, 'rgba(76, 217, 100, 0.72)');
  gradient.addColorStop(1, 'rgba(76, 217, 100, 1)');

  ctx.save();
  ctx.fillStyle = 'rgba(76, 217, 100, 0.18)';
  ctx.fill();
  ctx.lineWidth = 3;
  ctx.lineJoin = 'round';
  ctx.strokeStyle = gradient;
  ctx.shadowColor = 'rgba(76, 217, 100, 0.55)';
  ctx.shadowBlur = 12;
  ctx.stroke();
  ctx.restore();
}

