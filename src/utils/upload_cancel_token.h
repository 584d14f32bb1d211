#pragma once

// The cancel flag shared by an upload and its caller: the caller sets it, the upload tests it before every
// step. UI thread only.
class UploadCancelToken {
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel() { m_cancelled = true; }

private:
    bool m_cancelled = false;
};
