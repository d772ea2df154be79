// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/callqueuesource.h"

#include <glib-unix.h>

#include "toolkit/stagetrace.h"

namespace glidewisp {

namespace {

gboolean WakeUp(gint, GIOCondition, gpointer queue) {
  stagetrace::Mark(stagetrace::Dispatched);
  static_cast<TGuiCallQueue*>(queue)->HandleWakeUp();
  return G_SOURCE_CONTINUE;
}

}  // namespace

guint AttachGuiCallQueue(TGuiCallQueue& queue) {
  GSource* source = g_unix_fd_source_new(queue.WakeFd(), G_IO_IN);
  g_source_set_callback(source, G_SOURCE_FUNC(WakeUp), &queue, nullptr);
  // A queued call may run a nested loop that has to serve the queue too. And a source that may
  // not recurse is taken out of the poll set while it runs and put back afterwards, each change
  // waking the loop once more for nothing. The wake-up bytes are read before the calls run, so
  // the nested loops see the pipe readable only for calls queued meanwhile.
  g_source_set_can_recurse(source, TRUE);
  const guint id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id;
}

}  // namespace glidewisp
