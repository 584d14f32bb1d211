#pragma once

// The phases of an open live room, shared by its session logic and its public screen.
enum class LiveRoomPhase { loading, preview, living, waiting, ended, error };

enum class LiveNetState { connected, reconnecting, failed };

enum class LiveCoHostPhase { none, applying, onMic };
