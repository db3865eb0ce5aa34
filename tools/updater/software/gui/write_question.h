#pragma once

class QMessageBox;
class QWidget;

// Asked when the user wants to quit while firmware is being written or read back. Its
// "keep writing" button is the default and answers Escape and closing; no answer stops a write.
QMessageBox* make_write_question(QWidget* parent);

// The button that asks the program to end as soon as the write and its check are done.
bool is_quit_when_done_answer(QMessageBox* question);
